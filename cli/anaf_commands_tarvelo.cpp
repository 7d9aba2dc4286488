// tarvelo-anaf's commands on Tarvelo's own tables: the schema upgrade, the message ledger, the
// days the OAuth tokens end and the deleted messages.
#include <ostream>

#include "cli/anaf_commands.h"
#include "cli/cli_login.h"
#include "data/deleted_messages.h"
#include "data/message_ledger.h"
#include "data/oauth_token_life.h"
#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"

namespace cli {
namespace {

constexpr int kDefaultLedgerDays = 60;

std::string checkUpgrade(const std::vector<std::string>& args) {
    return checkShape("upgrade-db", splitCommandArgs(args), 0, {});
}

int upgradeDb(AnafContext& c, const std::vector<std::string>&) {
    const int before = data::schema::currentVersion(c.dm.conQor);
    const auto applied = data::schema::upgrade(c.dm.conQor);
    for (const auto& name : applied) c.out << "Aplicat " << name << "\n";
    c.out << "Schema tarvelo: versiunea " << data::schema::currentVersion(c.dm.conQor)
          << (applied.empty() ? " (era la zi)" : " (era " + std::to_string(before) + ")")
          << std::endl;
    return 0;
}

std::string checkLedger(const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    if (a.positional.size() > 1 || !a.flags.empty())
        return checkShape("ledger", a, a.positional.empty() ? 0 : 1, {});
    if (!a.positional.empty()) {
        const std::string& days = a.positional[0];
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

int restore(AnafContext& c, const std::vector<std::string>& args) {
    const std::string& id = args.front();
    if (const auto older =
            data::schema::olderThan(c.dm.conQor, data::schema::kDeletedMessagesVersion);
        !older.empty()) {
        c.err << older << std::endl;
        return kExitRefused;
    }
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

}  // namespace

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
    };
}

}  // namespace cli
