/*
 * Holds what the command-line programs share: splitting out --mode and help, resolving the
 * operator password, and logging in on a TdmCon without a window. login runs fixed steps in order,
 * and --mode overrides the access mode only after it has been read from the database.
 */
#include "cli/cli_login.h"

#include <cstdlib>

#include "data/u_dmCon.h"
#include "data/u_login.h"

namespace cli {

CommonOptions splitCommonOptions(const std::vector<std::string>& args) {
    CommonOptions o;
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help")
            o.help = true;
        else if (a.rfind("--mode=", 0) == 0)
            o.mode = a.substr(7);
        else
            o.rest.push_back(a);
    }
    return o;
}

CommonOptions splitCommonOptions(int argc, char* argv[]) {
    // Skips argv[0], the program name, when there is one.
    return splitCommonOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}

bool validMode(const std::string& mode) {
    return mode.empty() || mode == "certificate" || mode == "oauth";
}

std::string operatorPassword(const std::string& argument) {
    if (argument != "-") return argument;
    const char* p = std::getenv("TARVELO_OPERATOR_PASSWORD");
    return p ? p : "";
}

void login(TdmCon& dm, std::vector<std::string> args, const std::string& mode) {
    // With five arguments the fifth is the password. "-" is swapped for the environment value
    // before the globals are filled.
    if (args.size() == 5) args[4] = operatorPassword(args[4]);
    data::fillGlobalsFromCommandLine(dm, args);
    data::configureErpConnection(dm);
    data::checkOperator(dm);
    data::readTaxpayerServiceAddress(dm);
    data::readCompanyCode(dm);
    data::readAccessMode(dm);
    // Comes after readAccessMode, so --mode overrides the stored mode; an empty mode keeps it.
    if (mode == "certificate") dm.glUseAnafAPI = false;
    if (mode == "oauth") dm.glUseAnafAPI = true;
}

}  // namespace cli
