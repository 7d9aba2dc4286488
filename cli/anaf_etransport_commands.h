#pragma once
// The `etransport` commands of tarvelo-anaf: one per e-Transport operation of the ANAF client,
// arguments in the operation's order. Each prints "StatusCode=N", "StatusText=...", ANAF's answer
// as it came and, after an action that is journalled, the journal row as it stands.

#include <iosfwd>
#include <string>
#include <vector>

class TdmCon;
class TdmProcAnaf;
class TfProcAnaf;

namespace cli {

inline constexpr int kEtranspExitOk = 0;  // ANAF answered 200 without an error
inline constexpr int kEtranspExitFailed =
    1;  // ANAF refused, or the call failed (the reason on stderr)
inline constexpr int kEtranspExitBadArgs = 2;  // bad arguments: nothing was sent

// The lines of the help that describe the etransport commands.
std::string etransportUsage();

// Checks `args` (the words after "etransport") without touching the database or the network:
// empty when they are good, else the message to show.
std::string checkEtransportArguments(const std::vector<std::string>& args);

// Whether ANAF's 200 answer to an e-Transport call carries a refusal: an ExecutionStatus other
// than 0 (with or without Errors), a "nok" state, errors, or no JSON object at all.
bool etransportAnswerRefused(const std::string& content);

// Runs one etransport command for the company `dm.glEuCuiNum` in environment `urlMod` ("prod" or
// "test"), in the access mode of `dm.glUseAnafAPI`; the client must have `journal` attached.
int runEtransportCommand(const std::vector<std::string>& args, const std::string& urlMod,
                         TfProcAnaf& anaf, TdmCon& dm, TdmProcAnaf& journal, std::ostream& out,
                         std::ostream& err);

}  // namespace cli
