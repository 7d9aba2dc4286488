// tarvelo-anaf's verify command: ANAF's seal on a stored message, checked offline or by ANAF,
// and the verdict kept.
#include <ostream>

#include "cli/anaf_commands.h"
#include "cli/cli_login.h"
#include "data/seal_verdicts.h"
#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"
#include "sync/seal_check.h"

namespace cli {
namespace {

// Exactly one positional argument, with --online the only accepted flag; the id must be 1 to 18
// digits, so a 19-digit id or "abc" is refused before connecting.
std::string checkVerify(const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    if (auto fault = checkShape("verify", a, 1, {"--online"}); !fault.empty()) return fault;
    const std::string& id = a.positional[0];
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
        return "Id-ul mesajului trebuie sa fie un numar: " + id;
    return {};
}

// One line each: a line break inside a reason would split it.
std::string oneLine(std::string text) {
    for (char& ch : text)
        if (ch == '\n' || ch == '\r') ch = ' ';
    return text;
}

int verify(AnafContext& c, const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    const bool online = a.has("--online");
    // A schema older than the seal version refuses the run before anything is read or stored.
    if (const auto older = data::schema::olderThan(c.dm.conQor, data::schema::kSealVersion);
        !older.empty()) {
        c.err << older << std::endl;
        return kExitRefused;
    }
    // An id absent from the database gives kExitRefused, the exit 2 that --help promises.
    const auto message = seal_check::findById(c.dm, a.positional[0]);
    if (!message) {
        c.err << "Mesajul " << a.positional[0] << " nu exista in baza de date." << std::endl;
        return kExitRefused;
    }
    anaf::seal::Result result;
    // Online sends the stored ZIP to ANAF's service in the run's access mode; offline loads the
    // trust anchors from the environment, and a TrustError refuses before any verdict is kept.
    if (online) {
        result = seal_check::checkOnline(c.anaf, c.dm.glUseAnafAPI, message->zip);
    } else {
        anaf::seal::Trust trust;
        try {
            trust = anaf::seal::Trust::fromEnvironment();
        } catch (const anaf::seal::TrustError& e) {
            c.err << e.what() << std::endl;
            return kExitRefused;
        }
        // The archive is judged as of the message's creation date, not the current one.
        result = anaf::seal::checkArchive(message->zip, message->dataCreare, trust);
    }
    // Every verdict, passing or not, is stored and tagged online or offline before it is printed.
    data::SealVerdicts(c.dm.conQor)
        .store({seal_check::verdictRow(*message, result,
                                       online ? data::kSealOnline : data::kSealOffline)});
    c.out << "sigiliu=" << anaf::seal::code(result.verdict) << "\n"
          << "motiv=" << oneLine(result.reason) << std::endl;
    // passed() accepts the two valid verdicts; every other verdict exits with kExitFailed.
    return anaf::seal::passed(result.verdict) ? 0 : kExitFailed;
}

}  // namespace

std::vector<AnafCommand> sealCommands() {
    return {
        {"verify", "MESSAGE_ID [--online]",
         "      checks ANAF's seal on the stored message MESSAGE_ID (its SPV id) and keeps the\n"
         "      verdict: offline by default (the digest, the signature, the certificate of\n"
         "      Ministerul Finantelor Publice on the message's date and, when\n"
         "      TARVELO_ANAF_SEAL_CA names the authority's PEM, its chain), or with --online by\n"
         "      ANAF's validation service in the access mode of the run. Prints\n"
         "      sigiliu=valid|valid-lant-neverificat|invalid|absent and motiv=TEXT; exit 0 for\n"
         "      the two valid verdicts, 1 for the others, 2 for an unknown message.\n",
         checkVerify, verify},
    };
}

}  // namespace cli
