/*
 * Reads the company list for a multi-company run and checks it as a whole. Each non-comment line
 * is split on whitespace, checked, padded with "-" when it has no password, and kept with its line
 * number. The file-permission check comes only after every line is read, because only then is it
 * known whether any password is present.
 */
#include "cli/company_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/cli_login.h"

namespace cli {

std::vector<CompanyLine> readCompanyList(const std::filesystem::path& file) {
    const std::string name = file.string();
    std::ifstream in(file);
    // stat follows a successful open. Its mode serves both the regular-file test and the
    // permission test at the end.
    struct stat st {};
    if (!in || ::stat(file.c_str(), &st) != 0)
        throw CompanyListError("Lista de firme " + name +
                               " nu poate fi citita: " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw CompanyListError("Lista de firme " + name + " nu este un fisier obisnuit.");

    std::vector<CompanyLine> companies;
    bool holdsPassword = false;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        // Strips a trailing carriage return, so a list saved with CRLF line ends reads like one
        // with LF.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::istringstream words(text);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        // A line counts as a comment when its first word starts with '#', so leading spaces before
        // the '#' are allowed.
        if (fields.empty() || fields[0][0] == '#') continue;
        const std::string where = "Lista de firme " + name + ", linia " + std::to_string(number);
        if (fields.size() < 4 || fields.size() > 5)
            throw CompanyListError(where +
                                   ": se asteapta SERVER BAZA_DE_DATE PORT OPERATOR [PAROLA].");
        if (!isPort(fields[2]))
            throw CompanyListError(where + ": portul \"" + fields[2] + "\" nu este un numar.");
        // A missing password becomes "-", which the login resolves from TARVELO_OPERATOR_PASSWORD.
        if (fields.size() == 4) fields.push_back("-");
        if (fields[4] != "-") holdsPassword = true;
        companies.push_back({number, std::move(fields)});
    }
    // Refuses any group or other permission bit, but only when at least one line holds a password.
    // A list made only of "-" passwords may have any mode.
    if (holdsPassword && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw CompanyListError("Lista de firme " + name +
                               " contine parole si poate fi citita si de altii decat "
                               "proprietarul; permisiunile trebuie sa fie u=rw (0600) sau mai "
                               "putin.");
    if (companies.empty())
        throw CompanyListError("Lista de firme " + name + " nu are nicio firma.");
    return companies;
}

}  // namespace cli
