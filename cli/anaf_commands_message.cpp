// tarvelo-anaf's message command: the company's answer to a buyer about an uploaded invoice, the
// same upload the viewer's "Trimite mesaj in SPV" makes.
#include <ostream>

#include "cli/anaf_commands.h"
#include "cli/cli_login.h"
#include "data/u_dmCon.h"

namespace cli {
namespace {

// Two positional arguments and no flags; INDEX must be one or more digits ("12a" or "" is refused)
// and TEXT must not be empty.
std::string checkMessage(const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    if (auto fault = checkShape("message", a, 2, {}); !fault.empty()) return fault;
    const std::string& index = a.positional[0];
    if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos)
        return "Indexul de incarcare trebuie sa fie un numar: " + index;
    if (a.positional[1].empty()) return "Textul mesajului lipseste.";
    return {};
}

int message(AnafContext& c, const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    // The message goes out under the company's tax id, so a missing one refuses before any call.
    const std::string& cif = c.dm.glEuCuiNum;
    if (cif.empty()) {
        c.err << "Codul fiscal al firmei (tabela eu) lipseste." << std::endl;
        return kExitRefused;
    }
    const std::string &index = a.positional[0], &text = a.positional[1];
    // glUseAnafAPI chooses the Api variant; both receive the same tax id, index and text.
    const AnafReply reply = c.dm.glUseAnafAPI
                                ? c.anaf.Upload_eFactTrimiteMesajApi(c.urlMod, cif, index, text)
                                : c.anaf.Upload_eFactTrimiteMesaj(c.urlMod, cif, index, text);
    // The answer is printed on `out` whatever its status, and the exit code is decided afterwards.
    printReply(c.out, reply);
    if (reply.statusCode != 200) {
        c.err << TfProcAnaf::errHttpAnafText(reply.statusCode, reply.statusText, reply.content)
              << std::endl;
        return kExitFailed;
    }
    // A 200 may still hold an error in ANAF's answer, which turns the run into kExitFailed.
    const auto answer = TfProcAnaf::readEfactAnswer("Upload_eFactTrimiteMesaj", reply);
    if (!answer.errorMessage.empty()) {
        c.err << answer.errorMessage << std::endl;
        return kExitFailed;
    }
    return 0;
}

}  // namespace

std::vector<AnafCommand> messageCommands() {
    return {
        {"message", "INDEX TEXT",
         "      sends SPV the company's message TEXT about the invoice of upload index INDEX\n"
         "      (filed by ANAF as \"MESAJ CUMPARATOR TRANSMIS\"). Records nothing.\n",
         checkMessage, message},
    };
}

}  // namespace cli
