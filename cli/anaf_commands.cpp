/*
 * Collects the command table from five groups, then runs one command. It reads the common options
 * and --env, and rejects a bad argument count, port, environment, command name or command argument
 * before any database work. It then logs in like the application, chooses the shared call budget
 * and runs the command with an AnafContext. The helpers below split and check command arguments,
 * parse ISO dates and invoice keys, and print replies in the "StatusCode=/StatusText=" form.
 */
#include "cli/anaf_commands.h"

#include <memory>
#include <ostream>

#include "cli/cli_login.h"
#include "data/central_budget.h"
#include "data/u_dmCon.h"

namespace cli {

// The groups are concatenated in this order. When two commands share a name, the lookup in
// runTarveloAnaf keeps the later one.
std::vector<AnafCommand> anafCommands() {
    std::vector<AnafCommand> all;
    for (auto group :
         {efacturaCommands, messageCommands, etransportCommands, tarveloCommands, sealCommands})
        for (auto& command : group()) all.push_back(std::move(command));
    return all;
}

std::string anafUsage(const std::vector<AnafCommand>& commands) {
    std::string text =
        "Usage: tarvelo-anaf [--mode=certificate|oauth] [--env=prod|test] SERVER DATABASE PORT "
        "OPERATOR PASSWORD COMMAND ARGS\n"
        "  Calls ANAF for one of the company's invoices, or for a taxpayer's data, after the\n"
        "  same login as the application.\n"
        "  PASSWORD \"-\" reads the operator's password from TARVELO_OPERATOR_PASSWORD.\n"
        "  --mode forces the access mode; by default it follows the operator's mapping.\n"
        "  --env is ANAF's environment (default prod); only prod records answers in anaf_e_fact.\n"
        "  DATE is yyyy-mm-dd, TYPE at most 7 characters, NUMBER at most 15.\n"
        "\n"
        "Commands:\n";
    // No newline is added after the description, so each description supplies its own line ends.
    for (const auto& c : commands) text += "  " + c.name + " " + c.synopsis + "\n" + c.description;
    text +=
        "\n"
        "Output: \"StatusCode=N\", \"StatusText=...\", then ANAF's answer as it came.\n"
        "Exit status: 0 when ANAF answered 200 without an error; 1 when ANAF refused or the call\n"
        "failed (the reason on standard error); 2 for bad arguments, a refused login, or a\n"
        "command refused before anything was sent.\n";
    return text;
}

int runTarveloAnaf(const std::vector<AnafCommand>& commands, const std::vector<std::string>& args,
                   std::ostream& out, std::ostream& err) {
    CommonOptions options = splitCommonOptions(args);
    // Help is answered before any other check, with exit status 0.
    if (options.help) {
        out << anafUsage(commands);
        return 0;
    }
    std::string urlMod = "prod";
    std::vector<std::string> rest;
    for (auto& a : options.rest) {
        // Any number of --env= options may appear; the last one wins, so "--env=test" sets urlMod
        // to "test".
        if (a.rfind("--env=", 0) == 0)
            urlMod = a.substr(6);
        else
            rest.push_back(std::move(a));
    }
    // rest must hold SERVER, DATABASE, PORT, OPERATOR, PASSWORD and COMMAND, so at least 6
    // entries, with rest[2] being the port.
    if (rest.size() < 6 || !validMode(options) || !isPort(rest[2])) {
        err << anafUsage(commands);
        return kExitRefused;
    }
    if (urlMod != "prod" && urlMod != "test") {
        err << "Mediul ANAF trebuie sa fie prod sau test: " << urlMod << std::endl;
        return kExitRefused;
    }
    const std::string& name = rest[5];
    const AnafCommand* command = nullptr;
    for (const auto& c : commands)
        if (c.name == name) command = &c;
    if (!command) {
        err << "Comanda necunoscuta: " << name << " (tarvelo-anaf --help arata comenzile)"
            << std::endl;
        return kExitRefused;
    }
    const std::vector<std::string> commandArgs(rest.begin() + 6, rest.end());
    if (const std::string fault = command->check(commandArgs); !fault.empty()) {
        err << fault << std::endl;
        return kExitRefused;
    }

    // The database module and the client are created only after every argument check has passed.
    auto dm = std::make_unique<TdmCon>();
    auto anaf = std::make_unique<TfProcAnaf>(*dm);
    fProcAnaf = anaf.get();
    try {
        login(*dm, std::vector<std::string>(rest.begin(), rest.begin() + 5), options.mode);
    } catch (const std::exception& e) {
        err << e.what() << std::endl;
        return kExitRefused;
    }
    // Before any call to ANAF: with the shared budget chosen, no call goes out paced alone.
    try {
        data::central::useBudgetFromEnvironment(dm->conQorGen.settings());
    } catch (const std::exception& e) {
        err << e.what() << std::endl;
        // A budget that cannot be chosen is a failure of the run, not a refusal, so it exits with
        // kExitFailed.
        return kExitFailed;
    }
    AnafContext context{*dm, *anaf, urlMod, out, err};
    // kExitFailed stays the result when the command throws; standard output is flushed first, so
    // the output already written comes before the error.
    int code = kExitFailed;
    try {
        code = command->run(context, commandArgs);
    } catch (const std::exception& e) {
        out.flush();
        err << e.what() << std::endl;
    }
    fProcAnaf = nullptr;
    return code;
}

bool CommandArgs::has(const std::string& flag) const {
    for (const auto& f : flags)
        if (f == flag) return true;
    return false;
}

CommandArgs splitCommandArgs(const std::vector<std::string>& args) {
    CommandArgs c;
    // Any argument beginning with "--" is a flag, even "--" itself; both lists keep the order
    // given.
    for (const auto& a : args) (a.rfind("--", 0) == 0 ? c.flags : c.positional).push_back(a);
    return c;
}

// Unknown flags are reported before the argument count. For example, expecting 3 and getting 2
// yields "(asteptate 3, primite 2)".
std::string checkShape(const std::string& command, const CommandArgs& args, size_t positional,
                       const std::vector<std::string>& knownFlags) {
    for (const auto& f : args.flags) {
        bool known = false;
        for (const auto& k : knownFlags) known = known || f == k;
        if (!known) return "Optiune necunoscuta pentru comanda " + command + ": " + f;
    }
    if (args.positional.size() != positional)
        return "Numar gresit de argumente pentru comanda " + command + " (asteptate " +
               std::to_string(positional) + ", primite " + std::to_string(args.positional.size()) +
               ")";
    return {};
}

std::optional<platform::pg::Date> parseIsoDate(const std::string& text) {
    // "2024-2-05" fails the length check, and a date such as "2023-02-30" passes the shape check
    // but is rejected by ok().
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const platform::pg::Date d = platform::pg::makeDate(
        std::stoi(text.substr(0, 4)), static_cast<unsigned>(std::stoi(text.substr(5, 2))),
        static_cast<unsigned>(std::stoi(text.substr(8, 2))));
    if (!d.ok()) return std::nullopt;
    return d;
}

namespace {

// Characters, not bytes: the ERP's columns count a letter with a diacritic as one.
size_t characters(const std::string& text) {
    size_t n = 0;
    // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) are counted, so "Ș", two bytes,
    // counts as one character.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

// at() throws when fewer than three positional arguments are given; the text limits are 7
// characters for the type and 15 for the number.
std::string checkInvoiceKey(const std::vector<std::string>& positional) {
    if (!parseIsoDate(positional.at(0)))
        return "Data documentului nu este o data valida in forma aaaa-ll-zz: " + positional[0];
    if (characters(positional.at(1)) > 7)
        return "Tipul documentului are mai mult de 7 caractere: " + positional[1];
    if (characters(positional.at(2)) > 15)
        return "Numarul documentului are mai mult de 15 caractere: " + positional[2];
    return {};
}

InvoiceKey invoiceKey(const std::vector<std::string>& positional) {
    // The date is dereferenced unchecked, so checkInvoiceKey must have passed on the same
    // arguments.
    return {*parseIsoDate(positional.at(0)), positional.at(1), positional.at(2)};
}

void printReply(std::ostream& out, const AnafReply& reply) {
    out << "StatusCode=" << reply.statusCode << "\n"
        << "StatusText=" << reply.statusText << "\n"
        << reply.content;
    // A final newline is added only when the content is non-empty and lacks one, so output always
    // ends on a line end.
    if (!reply.content.empty() && reply.content.back() != '\n') out << "\n";
    out.flush();
}

}  // namespace cli
