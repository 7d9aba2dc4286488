// tarvelo-anaf's commands on Tarvelo's own tables and the certificates: the schema upgrade,
// the message ledger, the days the OAuth tokens end, the deleted messages and the candidate
// certificates.
#include <cstdlib>
#include <ctime>
#include <ostream>

#include "cli/anaf_commands.h"
#include "cli/cli_login.h"
#include "data/deleted_messages.h"
#include "data/message_ledger.h"
#include "data/oauth_token_life.h"
#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"
#include "platform/certs/cert_store.h"
#include "platform/certs/token_store.h"
#include "platform/pg/query.h"

namespace cli {
namespace {

// The window ledger uses when DAYS is not given.
constexpr int kDefaultLedgerDays = 60;

std::string checkUpgrade(const std::vector<std::string>& args) {
    return checkShape("upgrade-db", splitCommandArgs(args), 0, {});
}

// The version is read before and after the upgrade so the closing line can say where the schema
// stood.
int upgradeDb(AnafContext& c, const std::vector<std::string>&) {
    const int before = data::schema::currentVersion(c.dm.conQor);
    const auto applied = data::schema::upgrade(c.dm.conQor);
    for (const auto& name : applied) c.out << "Aplicat " << name << "\n";
    c.out << "Schema tarvelo: versiunea " << data::schema::currentVersion(c.dm.conQor)
          << (applied.empty() ? " (era la zi)" : " (era " + std::to_string(before) + ")")
          << std::endl;
    return 0;
}

// More than one positional argument or any flag is handed to checkShape for its own message; a
// lone DAYS must be 1 to 5 digits and at least 1, so "0" is refused and "00007" gives 7.
std::string checkLedger(const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    if (a.positional.size() > 1 || !a.flags.empty())
        return checkShape("ledger", a, a.positional.empty() ? 0 : 1, {});
    if (!a.positional.empty()) {
        const std::string& days = a.positional[0];
        // Five digits cap the value at 99999, so the later std::stoi cannot overflow an int.
        if (days.empty() || days.size() > 5 ||
            days.find_first_not_of("0123456789") != std::string::npos || std::stoi(days) < 1)
            return "Numarul de zile trebuie sa fie un numar intreg pozitiv: " + days;
    }
    return {};
}

// One value a cell: a line break or a tab inside ANAF's texts would split the row.
std::string cell(std::string text) {
    for (char& ch : text)
        if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    return text;
}

int ledger(AnafContext& c, const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    // std::stoi is safe here because checkLedger has already limited DAYS to at most five digits.
    const int days = a.positional.empty() ? kDefaultLedgerDays : std::stoi(a.positional[0]);
    if (const auto older = data::schema::olderThan(c.dm.conQor, data::schema::kLedgerVersion);
        !older.empty()) {
        c.err << older << std::endl;
        return kExitRefused;
    }
    data::MessageLedger book(c.dm.conQor);
    c.out << "id\ttip\tdata_creare\tstare\tdescarcari_azi\tultima_eroare\n";
    for (const auto& r : book.notStored(days))
        c.out << cell(r.id) << '\t' << cell(r.tip) << '\t' << cell(r.dataCreare) << '\t' << r.stare
              << '\t' << r.descarcariAzi << '\t' << cell(r.ultimaEroare) << '\n';
    c.out.flush();
    return 0;
}

std::string checkTokens(const std::vector<std::string>& args) {
    return checkShape("tokens", splitCommandArgs(args), 0, {});
}

// When each OAuth client's tokens end, so that a renewal comes before the morning an integration
// stops.
int tokens(AnafContext& c, const std::vector<std::string>&) {
    // Refused, as ledger is, when the schema predates the tokens version.
    if (const auto older = data::schema::olderThan(c.dm.conQor, data::schema::kTokensVersion);
        !older.empty()) {
        c.err << older << std::endl;
        return kExitRefused;
    }
    c.out << "cid\taccess_token_expira\trefresh_token_expira\n";
    for (const auto& life : oauth_tokens::readTokenLives(c.dm.conQor))
        c.out << cell(life.cid) << '\t' << oauth_tokens::isoDate(life.accessEnds) << '\t'
              << oauth_tokens::isoDate(life.refreshEnds) << '\n';
    c.out.flush();
    return 0;
}

std::string checkRestore(const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    if (auto fault = checkShape("restore", a, 1, {}); !fault.empty()) return fault;
    if (a.positional[0].empty()) return "Id-ul mesajului lipseste.";
    return {};
}

// checkRestore allowed exactly one positional argument and no flags, so the first argument is the
// id.
int restore(AnafContext& c, const std::vector<std::string>& args) {
    const std::string& id = args.front();
    if (const auto older =
            data::schema::olderThan(c.dm.conQor, data::schema::kDeletedMessagesVersion);
        !older.empty()) {
        c.err << older << std::endl;
        return kExitRefused;
    }
    // Restored exits 0, AlreadyListed exits kExitFailed with the deleted copy kept, and NotDeleted
    // falls through to the refusal after the switch.
    switch (data::deleted_messages::restore(c.dm.conQor, id)) {
        case data::deleted_messages::Restored::Restored:
            c.out << "Mesajul " << id << " a fost readus in lista." << std::endl;
            return 0;
        case data::deleted_messages::Restored::AlreadyListed:
            c.err << "Mesajul " << id
                  << " este deja in lista (descarcat din nou); copia stearsa a ramas pastrata."
                  << std::endl;
            return kExitFailed;
        case data::deleted_messages::Restored::NotDeleted:
            break;
    }
    c.err << "Nu exista un mesaj sters cu id-ul " << id << "." << std::endl;
    return kExitRefused;
}

std::string checkCertificates(const std::vector<std::string>& args) {
    return checkShape("certificates", splitCommandArgs(args), 0, {});
}

// Formats the instant as yyyy-mm-dd in the local time zone; the 16-byte buffer holds the 10
// characters and the terminating null.
std::string localDate(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// Every candidate certificate, the folder's and the tokens', as the certificate routine sees
// them; sends nothing to ANAF and asks no PIN.
int certificates(AnafContext& c, const std::vector<std::string>&) {
    // An unset TARVELO_CERT_PASSWORD is passed on as an empty password.
    const char* password = std::getenv("TARVELO_CERT_PASSWORD");
    auto all = platform::certs::loadCandidates(platform::certs::defaultStoreFolder(),
                                               password ? password : "");
    int exitCode = 0;
    // The configured modules are split on ':' and empty pieces are skipped, so "a.so::b.so" lists
    // a.so and b.so; start may reach modules.size() so the last piece is read, and the loop stops
    // at size()+1.
    const std::string modules = platform::certs::configuredModules();
    std::size_t start = 0;
    while (start <= modules.size()) {
        auto end = modules.find(':', start);
        if (end == std::string::npos) end = modules.size();
        if (end > start) {
            try {
                for (auto& t : platform::certs::tokenCandidates(modules.substr(start, end - start)))
                    all.push_back(std::move(t));
            } catch (const platform::certs::TokenError& e) {
                c.err << e.what() << std::endl;
                exitCode = kExitFailed;
            }
        }
        start = end + 1;
    }
    // One query is reused for every candidate; it is closed after each read so it can be opened
    // again with the next serial number.
    platform::pg::Query registered(
        c.dm.conQor, "SELECT count(*) AS n FROM digital_certif WHERE serial_no = :pSerialNo");
    c.out << "serie\tvalabil_de_la\tvalabil_pana_la\tunde\tdigital_certif\n";
    for (const auto& candidate : all) {
        registered.setParam("pSerialNo", candidate.serialNumber);
        registered.open();
        const long long n = registered.field("n").asInt64();
        registered.close();
        // Exactly one digital_certif row prints "da" and none prints "nu"; any other count, e.g.
        // 3, prints "de 3 ori (nu se foloseste)".
        const std::string inTable = n == 1   ? "da"
                                    : n == 0 ? "nu"
                                             : "de " + std::to_string(n) + " ori (nu se foloseste)";
        c.out << candidate.serialNumber << '\t' << localDate(candidate.validFrom) << '\t'
              << localDate(candidate.validTo) << '\t' << cell(candidate.location) << '\t' << inTable
              << '\n';
    }
    c.out.flush();
    return exitCode;
}

}  // namespace

// The rows follow the order of --help.
std::vector<AnafCommand> tarveloCommands() {
    return {
        {"upgrade-db", "",
         "      creates or upgrades Tarvelo's own tables (schema tarvelo) in the ERP database:\n"
         "      applies in order the scripts the database does not have yet. Running it again\n"
         "      changes nothing.\n",
         checkUpgrade, upgradeDb},
        {"ledger", "[DAYS]",
         "      prints the SPV messages created in the last DAYS days (default 60) that are not\n"
         "      stored: a header line, then id, tip, data_creare, stare, descarcari_azi and\n"
         "      ultima_eroare, separated by tabs. Sends nothing to ANAF.\n",
         checkLedger, ledger},
        {"tokens", "",
         "      prints one line per OAuth client: cid, and the days its access and refresh\n"
         "      tokens end (yyyy-mm-dd, \"necunoscut\" when not known), tab-separated.\n",
         checkTokens, tokens},
        {"restore", "MESSAGE_ID",
         "      puts back into the list of SPV messages the message MESSAGE_ID deleted from the\n"
         "      import screen (the last deletion of it), its ZIP included. Exit 1 when the list\n"
         "      holds it again, 2 when no deleted message has that id.\n",
         checkRestore, restore},
        {"certificates", "",
         "      prints every client certificate Tarvelo can present, from the certificate folder\n"
         "      and from the tokens of TARVELO_PKCS11_MODULE: serie, valabil_de_la,\n"
         "      valabil_pana_la, unde (the file or the token and its module) and digital_certif\n"
         "      (da: registered once and usable), tab-separated. Asks no PIN, sends nothing.\n",
         checkCertificates, certificates},
    };
}

}  // namespace cli
