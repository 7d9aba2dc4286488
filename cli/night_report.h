#pragma once
// The report of a night's retrieval over many companies: one self-contained HTML page (no
// scripts, no files beside it, readable in a browser without a server) and the same table as an
// .xlsx workbook. The totals come first, then a row per company.

#include <filesystem>
#include <string>
#include <vector>

#include "cli/company_run.h"
#include "platform/time/clock.h"

namespace cli {

struct NightReportFiles {
    std::filesystem::path html, xlsx;
};

// Writes DIR/tarvelo-sync-YYYY-MM-DD.html and .xlsx (the local date of `started`), making DIR
// when it is missing; each file replaces an earlier one only once it is whole. Raises
// std::runtime_error with the file and the system's reason when one cannot be written.
NightReportFiles writeNightReport(const std::filesystem::path& dir,
                                  platform::time::SystemTime started,
                                  const std::vector<CompanyOutcome>& companies);

std::string nightReportHtml(platform::time::SystemTime started,
                            const std::vector<CompanyOutcome>& companies);
void writeNightReportXlsx(const std::filesystem::path& file, platform::time::SystemTime started,
                          const std::vector<CompanyOutcome>& companies);

}  // namespace cli
