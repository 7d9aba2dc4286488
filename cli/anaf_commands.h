#pragma once
// tarvelo-anaf's commands as a table: each has a name, a synopsis and a description for --help,
// a check of its arguments that runs before anything connects, and a handler that runs after the
// login. A command group lives in a file of its own and hands its rows to anafCommands().

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "anaf/u_fProcAnaf.h"

class TdmCon;

namespace cli {

// What a handler works with: the logged-in module, the client, ANAF's environment and the two
// output streams (ANAF's answers on `out`, reasons of failure on `err`).
struct AnafContext {
    TdmCon& dm;
    TfProcAnaf& anaf;
    std::string urlMod;  // "prod" or "test"
    std::ostream& out;
    std::ostream& err;
};

struct AnafCommand {
    std::string name;
    std::string synopsis;     // the arguments after the name, as --help shows them
    std::string description;  // --help's lines under the synopsis, each ending in "\n"
    // The first fault of the arguments (those after the name) in the system's language, or
    // empty; nothing has connected yet.
    std::function<std::string(const std::vector<std::string>& args)> check;
    // Runs the command with checked arguments; returns the exit code. An exception reaching the
    // dispatcher is printed on `err` and ends with kExitFailed.
    std::function<int(AnafContext& context, const std::vector<std::string>& args)> run;
};

// The groups, each from its own file; anafCommands() lists them in the order of --help.
std::vector<AnafCommand> efacturaCommands();
std::vector<AnafCommand> messageCommands();
std::vector<AnafCommand> etransportCommands();
std::vector<AnafCommand> tarveloCommands();
std::vector<AnafCommand> sealCommands();
// The widget-free groups; tarvelo-anaf adds pdfCommands(), which needs Qt Gui, after them.
std::vector<AnafCommand> anafCommands();
std::vector<AnafCommand> pdfCommands();

// The whole program with these commands on its arguments (argv without the program's name):
// exit code.
int runTarveloAnaf(const std::vector<AnafCommand>& commands, const std::vector<std::string>& args,
                   std::ostream& out, std::ostream& err);
std::string anafUsage(const std::vector<AnafCommand>& commands);

// ---- helpers for the command groups ----

// The positional arguments and the flags (arguments beginning "--") of a command, in order.
struct CommandArgs {
    std::vector<std::string> positional;
    std::vector<std::string> flags;
    bool has(const std::string& flag) const;
};
CommandArgs splitCommandArgs(const std::vector<std::string>& args);
// The first fault of a command's arguments: a count other than the synopsis's, or a flag the
// command does not know; empty when neither.
std::string checkShape(const std::string& command, const CommandArgs& args, size_t positional,
                       const std::vector<std::string>& knownFlags);

// A calendar date written yyyy-mm-dd, nothing else.
std::optional<platform::pg::Date> parseIsoDate(const std::string& text);

// An ERP document key as the command line gives it: DATE TYPE NUMBER.
struct InvoiceKey {
    platform::pg::Date date;
    std::string type;
    std::string number;
};
// The first fault of DATE TYPE NUMBER (not a date, a type over 7 or a number over 15
// characters), or empty.
std::string checkInvoiceKey(const std::vector<std::string>& positional);
InvoiceKey invoiceKey(const std::vector<std::string>& positional);  // checked before

// "StatusCode=N", "StatusText=..." and the answer as it came, ended by a line break.
void printReply(std::ostream& out, const AnafReply& reply);

}  // namespace cli
