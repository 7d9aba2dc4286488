#pragma once
// What the command-line programs share: their options before the positional arguments, the
// operator's password, the application's login steps without a window, and the exit codes.

#include <string>
#include <vector>

class TdmCon;

namespace cli {

inline constexpr int kExitFailed = 1;   // the work started and failed (or ANAF refused)
inline constexpr int kExitRefused = 2;  // bad arguments, or the login was refused

// The arguments with --mode=... and -h/--help taken out (wherever they stand); the others stay
// in their order.
struct CommonOptions {
    std::string mode;  // "", "certificate" or "oauth" (anything else is refused by validMode)
    bool help = false;
    std::vector<std::string> rest;
};
CommonOptions splitCommonOptions(const std::vector<std::string>& args);
CommonOptions splitCommonOptions(int argc, char* argv[]);
bool validMode(const std::string& mode);

// PASSWORD "-" reads the password from TARVELO_OPERATOR_PASSWORD, keeping it out of the process
// list; any other value is the password.
std::string operatorPassword(const std::string& argument);

// The application's login on SERVER DATABASE PORT OPERATOR PASSWORD (PASSWORD "-" as above): the
// ERP connection, the operator, the taxpayer-service address, the company's tax id and the access
// mode, which --mode then forces. Raises with the login's own message when it is refused.
void login(TdmCon& dm, std::vector<std::string> serverDatabasePortOperatorPassword,
           const std::string& mode);

}  // namespace cli
