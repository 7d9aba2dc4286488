// tarvelo-anaf's commands on Tarvelo's own tables (schema tarvelo).
#include <ostream>

#include "cli/anaf_commands.h"
#include "cli/cli_login.h"
#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"

namespace cli {
namespace {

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

}  // namespace

std::vector<AnafCommand> tarveloCommands() {
    return {
        {"upgrade-db", "",
         "      creates or upgrades Tarvelo's own tables (schema tarvelo) in the ERP database:\n"
         "      applies in order the scripts the database does not have yet. Running it again\n"
         "      changes nothing.\n",
         checkUpgrade, upgradeDb},
    };
}

}  // namespace cli
