// Message download over real HTTPS against the stand-in into the real database: what each family
// stores, the status policy of the six operations, and the failures that store nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/zip/zip_reader.h"
#include "support/retrieval_fixture.h"
#include "support/small_file_system.h"
#include "support/test_helpers.h"

using testsupport::RetrievalFixture;
namespace fs = std::filesystem;

using testsupport::errorOf;
using testsupport::readFile;

namespace {

// Each byte becomes two lowercase hex digits, high nibble first, so 'P' (0x50) gives "50";
// lowercase matters because the expected rows are compared with Postgres encode(..., 'hex')
// output.
std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The list entry the stand-in answered for a message, as the callers pass it on.
struct Entry {
    // Each field is copied from the list entry's JSON member of the matching wire name, so id
    // comes from "id" and index from "id_solicitare".
    std::string id, index, cif, detalii, tip, dataCreare;
    explicit Entry(const nlohmann::json& j)
        : id(j["id"]),
          index(j["id_solicitare"]),
          cif(j["cif"]),
          detalii(j["detalii"]),
          tip(j["tip"]),
          dataCreare(j["data_creare"]) {}
    // The braces follow SpvMessage's member order, so swapping two fields here would silently pass
    // wrong values.
    SpvMessage message() const { return {id, index, cif, detalii, tip, dataCreare}; }
    // GetMesaj stores no tax id
    SpvMessage withoutCif() const { return {id, index, "", detalii, tip, dataCreare}; }
};

// Runs a download and puts its results where a caller reads them: from the returned value, or,
// when the operation raised after ANAF answered, the status line that comes with the error.
void download(const std::function<GetMesajResult()>& call, int& status, std::string& text,
              std::string& err) {
    // The status line is copied before the exception is rethrown, so a caller that catches the
    // error through errorOf can still check the status the download answered with.
    try {
        const GetMesajResult r = call();
        status = r.statusCode;
        text = r.statusText;
        err = r.errLaINS;
    } catch (const AnafReplyError& e) {
        status = e.reply().statusCode;
        text = e.reply().statusText;
        // err is cleared on the raising path, so a preset "stale" value can't be mistaken for an
        // error text the operation returned.
        err.clear();
        throw;
    }
}

// Replaces the stored function by one that records the values it is called with.
void recordStoredFunctionCalls(RetrievalFixture& f) {
    // Replacing o_anaf_e_fact_msg_ins in the test database turns each call into one appended row
    // of msg_ins_calls. This must run before stored(), which counts that table.
    f.db.erp.exec(
        "CREATE TABLE msg_ins_calls (pidmesaj text, pindexincarcare text, pmesaj text, "
        "pmesajdetalii text,"
        " pmesajtip text, pmesajsemnatura text, pmesajdata text, pmesajzip bytea)");
    f.db.erp.exec(
        "CREATE OR REPLACE FUNCTION o_anaf_e_fact_msg_ins(pidmesaj text, pindexincarcare text, "
        "pmesaj text,"
        " pmesajdetalii text, pmesajtip text, pmesajsemnatura text, pmesajdata text, pmesajzip "
        "bytea)"
        " RETURNS void LANGUAGE plpgsql AS $$ BEGIN INSERT INTO msg_ins_calls VALUES (pidmesaj,"
        " pindexincarcare, pmesaj, pmesajdetalii, pmesajtip, pmesajsemnatura, pmesajdata, "
        "pmesajzip); END $$");
}

std::string stored(RetrievalFixture& f) {
    // The three counts are joined with slashes: f.count(), then rows of anaf_e_fact_furn_msg, then
    // recorded stored-function calls. One string comparison checks all three, e.g. "1/0/1".
    return f.count() + "/" + f.db.erp.scalar("SELECT count(*) FROM anaf_e_fact_furn_msg") + "/" +
           f.db.erp.scalar("SELECT count(*) FROM msg_ins_calls");
}

std::string tempPath(const std::string& name) {
    // The process id suffix keeps test processes that run in parallel from writing to the same
    // file.
    return std::string(TARVELO_BINARY_DIR) + "/" + name + "-" + std::to_string(getpid());
}

}  // namespace

TEST(AnafMsgDownload, EachFamilyStoresTheArchiveItsEntriesAndTheListFieldsUnchanged) {
    RetrievalFixture f;
    recordStoredFunctionCalls(f);
    const auto added = f.standin.addMessages(3);
    // One message is added per operation family, so each family's rows and calls can be told apart
    // by id.
    const Entry toate(added[0]), furn(added[1]), mesaj(added[2]);
    const std::string file = tempPath("toate.zip");
    int status = 0;
    // err starts as "stale" so the later empty check proves the download set it.
    std::string text, err = "stale";

    // GetMesajToate: the row, then the stored function with the same values
    download(
        [&] {
            return f.anaf->GetMesajToate({"prod", toate.message(), file});
        },
        status, text, err);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(text, "OK");
    EXPECT_EQ(err, "");
    const std::string zip = readFile(file);
    // The file is read into memory and removed at once; every later check works on the in-memory
    // bytes.
    fs::remove(file);
    const platform::zip::Archive archive(
        {reinterpret_cast<const unsigned char*>(zip.data()), zip.size()});
    // Both entry names are derived from the upload index: "<index>.xml" for the invoice and
    // "semnatura_<index>.xml" for the signature.
    const std::string xml = archive.readText(toate.index + ".xml");
    const std::string signature = archive.readText("semnatura_" + toate.index + ".xml");
    ASSERT_NE(xml.find("Invoice"), std::string::npos);
    // The row must hold the list fields exactly as passed, the two texts read from the archive and
    // the archive bytes; the last three columns are expected to read "<null>".
    EXPECT_EQ(
        f.db.erp.rows(
            "SELECT msg_data_creare, msg_id, msg_cif, msg_index_incarcare, msg_detalii, msg_tip,"
            " msg_factura_xml, msg_semnatura_xml, encode(msg_zip, 'hex'), data_ins_qor,"
            " err_ins_qor, type_code_doc_xml FROM anaf_e_fact_msg_toate"),
        (std::vector<std::vector<std::string>>{{toate.dataCreare, toate.id, toate.cif, toate.index,
                                                toate.detalii, toate.tip, xml, signature,
                                                hexOf(zip), "<null>", "<null>", "<null>"}}));
    // The stored function gets the same values as the table row, but in its own parameter order,
    // with the creation date passed after the signature.
    EXPECT_EQ(
        f.db.erp.rows(
            "SELECT pidmesaj, pindexincarcare, pmesaj, pmesajdetalii, pmesajtip, pmesajsemnatura,"
            " pmesajdata, encode(pmesajzip, 'hex') FROM msg_ins_calls"),
        (std::vector<std::vector<std::string>>{{toate.id, toate.index, xml, toate.detalii,
                                                toate.tip, signature, toate.dataCreare,
                                                hexOf(zip)}}));
    // The store must not leave the shared Toate dataset open.
    EXPECT_FALSE(f.db.dm->dsAnafEfactMsgToate.isOpen());

    // GetMesajFurnApi: the supplier row only, no stored function. The archive as served, fetched
    // first in "test" where nothing is stored.
    download(
        [&] {
            // The call runs in "test", where the archive is only written to the file. It fetches
            // the bytes that the later "prod" call is expected to store, which relies on the same
            // id answering the same archive in both environments.
            return f.anaf->GetMesajFurn({"test", furn.message(), file}, true);
        },
        status, text, err);
    const std::string furnZip = readFile(file);
    fs::remove(file);
    const std::string furnXml =
        platform::zip::Archive(
            {reinterpret_cast<const unsigned char*>(furnZip.data()), furnZip.size()})
            .readText(furn.index + ".xml");
    // "1/0/1" is unchanged from the Toate step, so the test-environment call stored nothing.
    EXPECT_EQ(stored(f), "1/0/1");
    download(
        [&] {
            // An empty file path still stores the row, because the archive is compared from the
            // database and not from a file.
            return f.anaf->GetMesajFurnApi({"prod", furn.message(), ""}, true);
        },
        status, text, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(
        f.db.erp.rows(
            "SELECT msg_data_creare, msg_id, msg_cif, msg_index_incarcare, msg_detalii, msg_tip,"
            " msg_xml, encode(msg_zip, 'hex'), data_ins_qor, err_ins_qor FROM "
            "anaf_e_fact_furn_msg"),
        (std::vector<std::vector<std::string>>{{furn.dataCreare, furn.id, furn.cif, furn.index,
                                                furn.detalii, furn.tip, furnXml, hexOf(furnZip),
                                                "<null>", "<null>"}}));
    // The store leaves the screens' shared list as it was; searched for the message's day, the
    // list shows the row.
    auto& list = f.db.dm->dsAnafFurnMsg;
    // The store itself does not open the shared list.
    EXPECT_FALSE(list.isOpen());
    // dataCreare is read as YYYYMMDD from its first eight characters, so a value starting 20240301
    // gives year 2024, month 3, day 1.
    const auto day = platform::pg::makeDate(std::stoi(furn.dataCreare.substr(0, 4)),
                                            std::stoul(furn.dataCreare.substr(4, 2)),
                                            std::stoul(furn.dataCreare.substr(6, 2)));
    // The start and end of the range are the same day, so the open returns only rows created on
    // that day.
    list.setParam("pDataIncep", day);
    list.setParam("pDataSfarsit", day);
    // The list is closed afterwards, which leaves the shared dataset as the store found it.
    list.open();
    EXPECT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.field("msg_id").asString(), furn.id);
    list.close();

    // GetMesaj: the stored function alone, with mesajData
    download([&] { return f.anaf->GetMesaj({"prod", mesaj.withoutCif(), ""}); }, status, text, err);
    EXPECT_EQ(status, 200);
    // ORDER BY on a boolean puts false first, so the Toate call's row comes before the GetMesaj
    // row. The LIKE test shows as "t" when the signature text contains "Signature".
    EXPECT_EQ(
        f.db.erp.rows(
            "SELECT pidmesaj, pmesajdata, pmesajsemnatura LIKE '%Signature%' FROM msg_ins_calls"
            " ORDER BY pidmesaj = $1",
            {platform::pg::Value(mesaj.id)}),
        (std::vector<std::vector<std::string>>{{toate.id, toate.dataCreare, "t"},
                                               {mesaj.id, mesaj.dataCreare, "t"}}));
    // GetMesaj adds only a function call: one Toate row, one supplier row and two calls.
    EXPECT_EQ(stored(f), "1/1/2");
}

TEST(AnafMsgDownload, Statuses403And429AreRaisedOrReturnedAsEachOperationSays) {
    RetrievalFixture f;
    recordStoredFunctionCalls(f);
    const Entry m(f.standin.addMessages(1)[0]);
    int status = 0;
    std::string text, err;
    using Call = std::function<GetMesajResult()>;
    // The six operations are run through the same loop, each under a name that both decides the
    // expected policy and prefixes the error text.
    const std::vector<std::pair<std::string, Call>> operations = {
        {"GetMesaj",
         [&] {
             return f.anaf->GetMesaj({"prod", m.withoutCif(), ""});
         }},
        {"GetMesajApi",
         [&] {
             return f.anaf->GetMesajApi({"prod", m.withoutCif(), ""});
         }},
        {"GetMesajFurn",
         [&] {
             return f.anaf->GetMesajFurn({"prod", m.message(), ""}, true);
         }},
        {"GetMesajFurnApi",
         [&] {
             return f.anaf->GetMesajFurnApi({"prod", m.message(), ""}, true);
         }},
        {"GetMesajToate",
         [&] {
             return f.anaf->GetMesajToate({"prod", m.message(), ""});
         }},
        {"GetMesajToateApi",
         [&] {
             return f.anaf->GetMesajToateApi({"prod", m.message(), ""});
         }},
    };
    const std::string denied = " Eroare : Apelul nu a fost autorizat de catre ANAF";
    const std::string limit =
        " Eroare : S-a depasit limita maxima de 100 de apeluri pe minut, stabilita de catre ANAF. "
        "Reluati descarcarea.";
    for (const auto& [name, call] : operations) {
        // GetMesaj and the three Api variants raise on these statuses. GetMesajFurn and
        // GetMesajToate return the status instead.
        const bool raises = name == "GetMesaj" || name.ends_with("Api");
        for (const int code : {403, 429}) {
            // The fault is set again for each code, so every call meets the status being tested.
            f.standin.fault({{"path", "/prod/FCTEL/rest/descarcare"},
                             {"status", code},
                             {"body", R"({"eroare":"x"})"}});
            // Both are reset so each check sees only what this call wrote.
            status = 0;
            err = "stale";
            // errorOf gives the raised text, or kNoError when the call returns.
            const std::string error = errorOf([&] { download(call, status, text, err); });
            EXPECT_EQ(error, raises ? "(" + name + ")" + (code == 403 ? denied : limit)
                                    : testsupport::kNoError)
                << name << " " << code;
            EXPECT_EQ(status, code) << name;  // set before the decision
            if (!raises) {
                EXPECT_EQ(text, code == 403 ? "Forbidden" : "Too Many Requests") << name;
                if (name != "GetMesaj" && name != "GetMesajApi") {
                    EXPECT_EQ(err, "") << name;
                }
            }
        }
    }
    // No status in either policy stored a row or called the stored function.
    EXPECT_EQ(stored(f), "0/0/0");
}

TEST(AnafMsgDownload, BadArchivesAndAnswersFailClearlyAndStoreNothing) {
    RetrievalFixture f;
    recordStoredFunctionCalls(f);
    const Entry m(f.standin.addMessages(1)[0]);
    int status = 0;
    std::string text, err;
    const std::string file = tempPath("kept.zip");
    const std::string path = "/prod/FCTEL/rest/descarcare";
    // Each case pairs a server fault with the operation to run and the exact error it must raise.
    const struct {
        nlohmann::json fault;
        std::function<GetMesajResult()> call;
        std::string error;
    } cases[] = {
        {{{"path", path}, {"zip", "one"}},
         [&] {
             return f.anaf->GetMesajFurn({"prod", m.message(), file}, true);
         },
         "Eroare in procedura GetMesajFurn, fisierul zip trebuie sa aiba 2 fisiere. Nr. Fisiere=1"},
        {{{"path", path}, {"zip", "three"}},
         [&] {
             return f.anaf->GetMesajToateApi({"prod", m.message(), file});
         },
         "Eroare in procedura GetMesajToateApi, fisierul zip trebuie sa aiba 2 fisiere. Nr. "
         "Fisiere=3"},
        // GetMesaj does not count the entries, but needs the signature
        {{{"path", path}, {"zip", "one"}},
         [&] {
             return f.anaf->GetMesaj({"prod", m.withoutCif(), file});
         },
         "(GetMesaj) Fisierul semnatura_" + m.index + ".xml nu exista in arhiva zip."},
        // entries named by another upload index than the one passed
        {{{"path", path}, {"status", 0}},
         [&] {
             SpvMessage other = m.message();
             // Prefixing "999" makes the expected entry name differ from the archive's entries,
             // which are named by the real index.
             other.index = "999" + m.index;
             return f.anaf->GetMesajToate({"prod", other, file});
         },
         "(GetMesajToate) Fisierul 999" + m.index + ".xml nu exista in arhiva zip."},
        {{{"path", path}, {"contentType", "application/zip"}, {"body", "PK nu este o arhiva"}},
         [&] {
             return f.anaf->GetMesajToate({"prod", m.message(), file});
         },
         "(GetMesajToate) Arhiva zip nu poate fi citita: Not a zip archive"},
        {{{"path", path},
          {"contentType", "application/json; charset=utf-8"},
          {"body", R"({"eroare":"Nu aveti drept"})"}},
         [&] {
             return f.anaf->GetMesajFurnApi({"prod", m.message(), file}, true);
         },
         R"((GetMesajFurnApi) Content = {"eroare":"Nu aveti drept"})"},
        {{{"path", path}, {"contentType", "application/octet-stream"}, {"body", "PK"}},
         [&] {
             return f.anaf->GetMesaj({"prod", m.withoutCif(), file});
         },
         "(GetMesaj) ContentType necunoscut. ContentType= application/octet-stream"},
    };
    // The file is removed first, so the existence check below reflects only this case.
    for (const auto& c : cases) {
        fs::remove(file);
        // The case with only a "status" member sets no fault, so that operation receives the
        // normal archive.
        if (c.fault.contains("zip") || c.fault.contains("body")) f.standin.fault(c.fault);
        EXPECT_EQ(errorOf([&] { download(c.call, status, text, err); }), c.error) << c.fault.dump();
        // Every case answers 200; the failures come from the content, not the status.
        EXPECT_EQ(status, 200);
        // a file is written before the archive is opened, and stays; an answer that is no
        // archive writes none
        EXPECT_EQ(fs::exists(file), c.error.find("Content") == std::string::npos) << c.fault.dump();
    }
    fs::remove(file);
    EXPECT_EQ(stored(f), "0/0/0");

    // A corrupt archive: the operation's name, then the reader's reason.
    f.standin.fault({{"path", path}, {"zip", "corrupt"}});
    // An empty path writes no file. Only the prefix is checked, since the reason after it is the
    // reader's own text.
    const std::string corrupt = errorOf([&] { f.anaf->GetMesajToate({"prod", m.message(), ""}); });
    EXPECT_EQ(corrupt.rfind("(GetMesajToate) ", 0), 0u) << corrupt;
    EXPECT_EQ(stored(f), "0/0/0");
}

TEST(AnafMsgDownload, TestEnvironmentWritesOnlyTheFileAndNothingIsSentWithoutAnId) {
    RetrievalFixture f;
    recordStoredFunctionCalls(f);
    const Entry m(f.standin.addMessages(1)[0]);
    int status = 0;
    std::string text, err;
    const std::string file = tempPath("test-env.zip");

    // A certificate operation and an Api operation both run against "test" with a three-entry
    // archive.
    for (const bool api : {false, true}) {
        fs::remove(file);
        f.standin.fault({{"path", "/test/FCTEL/rest/descarcare"}, {"zip", "three"}});
        download(
            [&] {
                return api ? f.anaf->GetMesajApi({"test", m.withoutCif(), file})
                           : f.anaf->GetMesajFurn({"test", m.message(), file}, true);
            },
            status, text, err);
        EXPECT_EQ(status, 200);
        const std::string zip = readFile(file);
        // Three entries show the served archive was written as is. The two-file rule that fails in
        // "prod" is not applied here.
        EXPECT_EQ(
            platform::zip::Archive({reinterpret_cast<const unsigned char*>(zip.data()), zip.size()})
                .entryCount(),
            3);
        // The message id goes out as the id query parameter of the download target.
        EXPECT_EQ(f.standin.lastRequest()["target"], "/test/FCTEL/rest/descarcare?id=" + m.id);
    }
    // "prod" compares exactly
    f.anaf->GetMesajToate({"Prod", m.message(), ""});
    fs::remove(file);
    EXPECT_EQ(stored(f), "0/0/0");

    // An empty id fails before any request; in OAuth mode the token comes first.
    const std::string emptyId =
        "Id mesaj este null (trebuie sa aveti mesaje in tabela \"Lista Mesaje\").";
    const std::string noMapping =
        "Userul \"ion.ionescu\", nu are drepturi de acces la serviciul = \"eFact\" (tabela "
        "oauth2_client_serviciu_em)";
    // The log is cleared so the final emptiness check covers only the calls that lack an id.
    f.standin.clearLog();
    SpvMessage noId = m.message();
    noId.id.clear();
    EXPECT_EQ(errorOf([&] { f.anaf->GetMesajFurn({"prod", noId, file}, true); }), emptyId);
    // This user has no service mapping, which only the OAuth operation reads.
    f.db.dm->glUser = "ion.ionescu";
    // The cif is cleared to match the form GetMesaj is normally given.
    noId.cif.clear();
    EXPECT_EQ(errorOf([&] {
                  f.anaf->GetMesaj({"prod", noId, file});
              }),
              emptyId);  // certificate mode reads no token
    // The Api variant checks the token before the id, so the mapping error wins over the empty id.
    EXPECT_EQ(errorOf([&] { f.anaf->GetMesajApi({"prod", noId, file}); }), noMapping);
    EXPECT_TRUE(f.standin.requests().empty());
    // None of the failures wrote the target file.
    EXPECT_FALSE(fs::exists(file));
}

TEST(AnafMsgDownload, AnArchiveOnAFullDiskKeepsTheEarlierFileAndGivesTheReason) {
    testsupport::SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "a small file system needs root to mount; skipped";
    RetrievalFixture f;
    const Entry m(f.standin.addMessages(1)[0]);
    const std::string file = (disk.root() / "mesaj.zip").string();
    // The file exists before the disk is filled, so the test can show that a failed write leaves
    // it intact.
    std::ofstream(file) << "earlier";
    // Only 512 bytes are left free, so the archive can't be written in full.
    disk.fillLeaving(512);

    EXPECT_EQ(errorOf([&] {
                  f.anaf->GetMesajApi({"test", m.withoutCif(), file});
              }),
              "Nu se poate scrie fisierul " + file + ": No space left on device");
    // The earlier contents survive, so the target is not truncated before the new archive is fully
    // written.
    EXPECT_EQ(readFile(file), "earlier");
    // Only mesaj.zip is expected to remain, so no partial file is left beside it.
    EXPECT_EQ(disk.otherNames(), "mesaj.zip");
}
