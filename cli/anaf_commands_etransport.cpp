// tarvelo-anaf's etransport command: one row of the command table, its sub-commands run by
// runEtransportCommand with the e-Transport journal module made for the run.
#include "cli/anaf_commands.h"
#include "cli/anaf_etransport_commands.h"
#include "data/u_dmProcAnaf.h"

namespace cli {

std::vector<AnafCommand> etransportCommands() {
    return {
        {"etransport", "upload|delete|confirm|vehicle|status|list ARGS",
         "      e-Transport declarations of the company, one sub-command per operation:\n" +
             etransportUsage(),
         checkEtransportArguments,
         [](AnafContext& c, const std::vector<std::string>& args) {
             TdmProcAnaf journal(c.dm);
             return runEtransportCommand(args, c.urlMod, c.anaf, c.dm, journal, c.out, c.err);
         }},
    };
}

}  // namespace cli
