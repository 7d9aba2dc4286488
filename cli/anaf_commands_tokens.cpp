// tarvelo-anaf's tokens command: when each OAuth client's tokens end, so that a renewal comes
// before the morning an integration stops.
#include <ostream>

#include "cli/anaf_commands.h"
#include "data/oauth_token_life.h"
#include "data/u_dmCon.h"

namespace cli {
namespace {

std::string checkTokens(const std::vector<std::string>& args) {
    return checkShape("tokens", splitCommandArgs(args), 0, {});
}

int tokens(AnafContext& c, const std::vector<std::string>&) {
    c.out << "cid\taccess_token_expira\trefresh_token_expira\n";
    for (const auto& life : oauth_tokens::readTokenLives(c.dm.conQor))
        c.out << life.cid << '\t' << oauth_tokens::isoDate(life.accessEnds) << '\t'
              << oauth_tokens::isoDate(life.refreshEnds) << '\n';
    c.out.flush();
    return 0;
}

}  // namespace

std::vector<AnafCommand> tokenCommands() {
    return {
        {"tokens", "",
         "      prints one line per OAuth client: cid, and the days its access and refresh\n"
         "      tokens end (yyyy-mm-dd, \"necunoscut\" when not known), tab-separated.\n",
         checkTokens, tokens},
    };
}

}  // namespace cli
