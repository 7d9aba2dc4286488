// The message ledger as the retrieval run keeps it: each state reached from the stand-in's
// answers over HTTPS, the rules that keep expired and over-limit messages from being asked for,
// the completeness line, a run without the ledger's schema, and a company the access has no
// rights for.
#include <gtest/gtest.h>

#include <map>

#include "data/tarvelo_schema.h"
#include "support/retrieval_fixture.h"

using testsupport::CollectingLog;
using testsupport::RetrievalFixture;

namespace {

// One ledger row as text: its state, the downloads counted for today, and its last error, which is
// empty when there is none.
struct LedgerRow {
    std::string stare, downloadsToday, error;
};

// Keyed by message id. The download count is shown only when its day is today's date in
// Europe/Bucharest and reads as 0 otherwise, so moving the day back resets it.
std::map<std::string, LedgerRow> ledgerRows(RetrievalFixture& f) {
    std::map<std::string, LedgerRow> rows;
    for (const auto& r :
         f.db.erp.rows("SELECT id, stare, CASE WHEN zi_descarcari = (now() AT TIME ZONE "
                       "'Europe/Bucharest')::date THEN descarcari_azi ELSE 0 END, "
                       "coalesce(ultima_eroare, '') FROM tarvelo.registru_mesaje"))
        rows[r[0]] = {r[1], r[2], r[3]};
    return rows;
}

std::vector<std::string> downloadedIds(const nlohmann::json& requests) {
    std::vector<std::string> ids;
    for (const auto& r : requests)
        if (std::string(r["path"]).find("/descarcare") != std::string::npos) {
            const std::string target = r["target"];
            ids.push_back(target.substr(target.find("id=") + 3));
        }
    return ids;
}

// Checks for exact equality with a whole summary line, which the tests use for the completeness
// line.
bool hasLine(const CollectingLog& log, const std::string& line) {
    for (const auto& l : log.summaryLines)
        if (l == line) return true;
    return false;
}

}  // namespace

// Runs once with glUseAnafAPI false and once with it true, named Certificate and OAuth.
class RetrievalLedgerBothModes : public ::testing::TestWithParam<bool> {};

// Four messages in the fixture plus four added make eight listed. One is expired and not asked
// for, and one has 10 downloads spent and is postponed. The other six are asked for, the 404 fault
// fails one, and five are stored.
TEST_P(RetrievalLedgerBothModes, EachStateComesFromAnafsAnswersAndTheRulesHoldOnTheNextRuns) {
    RetrievalFixture f({.messages = 4});
    const auto added = f.standin.addMessages(4);
    const std::string expired = added[0]["id"], limited = added[1]["id"],
                      lastToday = added[2]["id"];
    f.standin.expireMessage(expired);
    f.standin.spendDownloads(limited, 10);
    f.standin.spendDownloads(lastToday, 9);  // one more is allowed
    f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 404}, {"body", "{}"}});
    f.db.dm->glUseAnafAPI = GetParam();

    CollectingLog first;
    retrieval::SpvRetrievalRun run(*f.db.dm, *f.anaf, first);
    EXPECT_EQ(run.run(), 5);
    EXPECT_EQ(run.notFetched(), 1);  // the 404; postponed and expired are not failures
    EXPECT_TRUE(hasLine(first,
                        "Mesaje listate 8, deja in baza 0, preluate 5, esuate 1, amanate 1, "
                        "expirate 1"));
    auto rows = ledgerRows(f);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[expired].stare, "expired");
    EXPECT_NE(rows[expired].error.find("60 de zile"), std::string::npos);
    EXPECT_EQ(rows[limited].stare, "limit");
    EXPECT_EQ(rows[limited].downloadsToday, "10");  // ANAF's count, not only ours
    EXPECT_EQ(rows[lastToday].stare, "stored");
    // The ledger's own count for lastToday is 1, the download made in this run.
    EXPECT_EQ(rows[lastToday].downloadsToday, "1");
    std::string failedId;
    for (const auto& [id, row] : rows)
        if (row.stare == "failed") failedId = id;
    ASSERT_FALSE(failedId.empty());
    EXPECT_NE(rows[failedId].error.find("StatusCode=404"), std::string::npos);
    EXPECT_TRUE(CollectingLog::has(first.summaryLines, "Mesajul " + limited + " "));
    EXPECT_TRUE(CollectingLog::has(first.summaryLines, "Mesajul " + expired + " "));

    // The same day: only the failed message is asked for again.
    f.standin.clearLog();
    CollectingLog second;
    retrieval::SpvRetrievalRun again(*f.db.dm, *f.anaf, second);
    // Only the failed message is fetched. The totals are 5 already stored, 1 fetched, 1 still
    // postponed and 1 expired, 8 in all.
    EXPECT_EQ(again.run(), 1);
    EXPECT_EQ(again.notFetched(), 0);
    EXPECT_EQ(downloadedIds(f.standin.requests()), std::vector<std::string>{failedId});
    EXPECT_TRUE(hasLine(second,
                        "Mesaje listate 8, deja in baza 5, preluate 1, esuate 0, amanate 1, "
                        "expirate 1"));
    EXPECT_TRUE(CollectingLog::has(second.summaryLines, "Mesajul " + limited + " "));
    EXPECT_EQ(ledgerRows(f)[failedId].stare, "stored");

    // ANAF's next day: the postponed message is asked for again, the expired one never.
    f.db.erp.exec("UPDATE tarvelo.registru_mesaje SET zi_descarcari = zi_descarcari - 1");
    f.standin.spendDownloads(limited, 0);
    f.standin.clearLog();
    CollectingLog third;
    // Runs in the same access mode as the runs above.
    EXPECT_EQ(f.run(GetParam(), third), 1);
    EXPECT_EQ(downloadedIds(f.standin.requests()), std::vector<std::string>{limited});
    EXPECT_TRUE(hasLine(third,
                        "Mesaje listate 8, deja in baza 6, preluate 1, esuate 0, amanate 0, "
                        "expirate 1"));
    rows = ledgerRows(f);
    EXPECT_EQ(rows[limited].stare, "stored");
    EXPECT_EQ(rows[limited].downloadsToday, "1");
    EXPECT_EQ(rows[expired].stare, "expired");
}

INSTANTIATE_TEST_SUITE_P(AccessModes, RetrievalLedgerBothModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OAuth" : "Certificate"; });

// Ten downloads spent by the ledger's own count stop the asking even before ANAF says so.
TEST(RetrievalLedger, TenDownloadsOfTheDayByItsOwnCountPostponeAMessage) {
    // Three messages, and all three downloads are answered with 500, so the first run stores none.
    RetrievalFixture f({.messages = 3});
    CollectingLog first;
    f.standin.fault(
        {{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 500}, {"body", "{}"}, {"times", 3}});
    EXPECT_EQ(f.run(false, first), 0);
    f.db.erp.exec(
        "UPDATE tarvelo.registru_mesaje SET descarcari_azi = 10 WHERE id = (SELECT min(id) FROM "
        "tarvelo.registru_mesaje)");
    const std::string spent = f.db.erp.scalar("SELECT min(id) FROM tarvelo.registru_mesaje");
    f.standin.clearLog();
    CollectingLog second;
    // The second run fetches the other two and postpones the marked one: 3 listed, 2 stored, 1
    // postponed.
    EXPECT_EQ(f.run(false, second), 2);
    EXPECT_EQ(downloadedIds(f.standin.requests()).size(), 2u);
    EXPECT_TRUE(CollectingLog::has(second.summaryLines, "Mesajul " + spent + " "));
    EXPECT_TRUE(hasLine(second,
                        "Mesaje listate 3, deja in baza 0, preluate 2, esuate 0, amanate 1, "
                        "expirate 0"));
    EXPECT_EQ(ledgerRows(f)[spent].stare, "limit");
}

// Without the tarvelo schema the run still stores all four messages and logs the command that
// creates it.
TEST(RetrievalLedger, WithoutTheSchemaTheRunStoresEverythingAndSaysWhatToRun) {
    RetrievalFixture f({.messages = 4});
    f.db.erp.exec("DROP SCHEMA tarvelo CASCADE");
    CollectingLog log;
    EXPECT_EQ(f.run(true, log), 4);
    EXPECT_TRUE(CollectingLog::has(log.summaryLines, "rulati tarvelo-anaf upgrade-db"));
    EXPECT_TRUE(hasLine(log,
                        "Mesaje listate 4, deja in baza 0, preluate 4, esuate 0, amanate 0, "
                        "expirate 0"));

    // once upgraded, the next run records what the ERP holds
    data::schema::upgrade(f.db.erp.connection());
    f.standin.addMessages(1);
    CollectingLog after;
    // After the upgrade and one new message the run stores 1. The ledger then holds 5 stored rows,
    // because the 4 the ERP already held are recorded along with the new one.
    EXPECT_EQ(f.run(true, after), 1);
    EXPECT_FALSE(CollectingLog::has(after.summaryLines, "upgrade-db"));
    EXPECT_EQ(f.db.erp.scalar("SELECT count(*) FROM tarvelo.registru_mesaje WHERE stare = "
                              "'stored'"),
              "5");
}

TEST(RetrievalLedger, AFirstPageWithoutRightsEndsTheRunNamingTheTaxIdAndTheAccess) {
    RetrievalFixture f({.messages = 4});
    f.db.dm->glEuCuiNum = "12345678";  // a company the stand-in's access has no rights for
    const std::string client = f.db.erp.scalar(
        "SELECT min(cid) FROM oauth2_client_serviciu_em WHERE emitent = 'ana.popescu' AND "
        "serviciu = 'eFact'");
    for (const bool api : {false, true}) {
        f.standin.clearLog();
        CollectingLog log;
        f.db.dm->glUseAnafAPI = api;
        retrieval::SpvRetrievalRun run(*f.db.dm, *f.anaf, log);
        try {
            run.run();
            // Uses ADD_FAILURE rather than FAIL, since FAIL would return from the test and skip
            // the second mode.
            ADD_FAILURE() << "the run went on";
        } catch (const retrieval::NoSpvRights& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("CIF=12345678"), std::string::npos) << text;
            if (api) {
                EXPECT_NE(text.find("OAuth"), std::string::npos) << text;
                EXPECT_NE(text.find(client), std::string::npos) << text;
            } else {
                std::string serial;
                for (const auto& r : f.standin.requests())
                    if (r["role"] == "cert") serial = r["client_cert_serial"];
                ASSERT_FALSE(serial.empty());
                EXPECT_NE(text.find("seria " + serial), std::string::npos) << text;
            }
        }
        EXPECT_TRUE(downloadedIds(f.standin.requests()).empty());
        int lists = 0;
        for (const auto& r : f.standin.requests())
            lists += std::string(r["path"]).find("listaMesaje") != std::string::npos;
        EXPECT_EQ(lists, 1);
    }
}
