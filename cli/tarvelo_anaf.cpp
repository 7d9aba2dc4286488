// tarvelo-anaf: the ANAF operations no screen calls (upload, status and validation of the
// company's invoices, the taxpayer lookup, e-Transport, a message to SPV, the local PDF), one
// command a run. ANAF's answers on standard output, reasons of failure on standard error.

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "cli/anaf_commands.h"

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    std::vector<cli::AnafCommand> commands = cli::anafCommands();
    for (auto& command : cli::pdfCommands()) commands.push_back(std::move(command));
    return cli::runTarveloAnaf(commands,
                               std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                               std::cout, std::cerr);
}
