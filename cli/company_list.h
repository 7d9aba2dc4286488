#pragma once
// The list of companies of `tarvelo-sync --companies FILE`: one company a line,
// SERVER DATABASE PORT OPERATOR [PASSWORD]; blank lines and lines starting with '#' are skipped.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

struct CompanyLine {
    int lineNumber = 0;
    // SERVER DATABASE PORT OPERATOR PASSWORD; PASSWORD "-" when the line has none, so that the
    // login reads TARVELO_OPERATOR_PASSWORD as for a single company.
    std::vector<std::string> args;
    const std::string& database() const { return args[1]; }
};

// A list that cannot be used: what() names the file, the line when there is one, and why.
class CompanyListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the list. Refuses a line without four or five fields or with a port that is not digits
// alone, a list without any company, and, as libpq refuses such a .pgpass, a file holding a
// password that its group or others may read, write or run.
std::vector<CompanyLine> readCompanyList(const std::filesystem::path& file);

}  // namespace cli
