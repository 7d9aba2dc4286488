#pragma once
// The operator's login as separate checks, so the main window can show its labels between them
// and the headless sync command can run the same checks.

#include <string>
#include <vector>

class TdmCon;

namespace data {

// The five command-line values, or the built-in defaults for any other count.
// Raises "'<text>' is not a valid integer value" when the port is not an integer.
void fillGlobalsFromCommandLine(TdmCon& dm, const std::vector<std::string>& args);
// Server, database and port of the ERP connection.
void configureErpConnection(TdmCon& dm);
// The operator must match `emitent` and `operator_parola` exactly.
void checkOperator(TdmCon& dm);
// The taxpayer-service address from the central database (empty when there is no row).
void readTaxpayerServiceAddress(TdmCon& dm);
// The company's fiscal code, digits only.
void readCompanyCode(TdmCon& dm);
// OAuth mode when the operator has an "eFact" mapping; returns the mode.
bool readAccessMode(TdmCon& dm);

// Text of the refused login.
inline constexpr const char* kLoginRefused = "User, password eronate.";

// Integer conversion as the platform reports it: "'<text>' is not a valid integer value".
int toInteger(const std::string& text);

}  // namespace data
