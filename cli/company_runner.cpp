/*
 * Runs the companies of a list on a few threads that each take the next index from one atomic
 * counter. Each company therefore goes to exactly one thread, and its outcome lands in its own
 * slot, which keeps list order without a lock. Each run gets a PrefixedLog, and all of them share
 * one mutex over both streams. The claim and done callbacks are called from the worker threads,
 * before and after each run. A run that throws becomes a failed outcome, so the other threads keep
 * going.
 */
#include "cli/company_runner.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "cli/cli_login.h"

namespace cli {

namespace {

// The lines of the companies running at once go to the same streams: each line whole, with the
// company's database before it.
class PrefixedLog : public retrieval::RunLog {
  public:
    PrefixedLog(std::string prefix, std::mutex& mutex, std::ostream& out, std::ostream& err)
        : prefix_(std::move(prefix)), mutex_(mutex), out_(out), err_(err) {}
    void summary(const std::string& line) override { write(out_, line); }
    void detail(const std::string& line) override { write(err_, line); }

  private:
    void write(std::ostream& stream, const std::string& line) {
        // One lock per line, held through the flush of std::endl, so lines of companies running at
        // once never mix within a line.
        std::lock_guard<std::mutex> lock(mutex_);
        stream << prefix_ << line << std::endl;
    }
    std::string prefix_;
    std::mutex& mutex_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace

bool takeEveryCompany(const CompanyLine&) { return true; }

std::vector<CompanyOutcome> runCompanies(const std::vector<CompanyLine>& companies,
                                         const CompaniesOptions& options, std::ostream& out,
                                         std::ostream& err) {
    // One slot per list entry, written only by the thread that took its index; a company that is
    // not claimed leaves its slot empty.
    std::vector<std::optional<CompanyOutcome>> outcomes(companies.size());
    std::atomic<size_t> next{0};
    std::mutex streams;
    const auto work = [&] {
        // With 3 companies and 2 threads, the threads take 0 and 1, the first to finish takes 2,
        // and then both read 3 or more and stop.
        for (size_t i = next++; i < companies.size(); i = next++) {
            const CompanyLine& company = companies[i];
            if (!options.claim(company)) continue;
            PrefixedLog log(company.database() + ": ", streams, out, err);
            try {
                outcomes[i] = runCompany(company.args, options.mode, log);
            } catch (const std::exception& e) {
                // nothing of one company may end the others' runs
                log.summary(e.what());
                log.detail(e.what());
                CompanyOutcome failed;
                failed.database = company.database();
                failed.failures.push_back(e.what());
                failed.exitCode = kExitFailed;
                outcomes[i] = failed;
            }
            // Both paths above set outcomes[i], so the dereference has a value.
            log.summary("Cod de iesire " + std::to_string(outcomes[i]->exitCode));
            // Called whether the run ended normally or threw, but never for a company that was not
            // claimed.
            if (options.done) options.done(company);
        }
    };
    // A parallel value below 1 counts as 1, and there are never more threads than companies:
    // parallel 4 with 3 companies gives 3.
    const size_t threads =
        std::min(companies.size(), static_cast<size_t>(std::max(options.parallel, 1)));
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread also works; with an empty list no thread is started.
    for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    // All threads join before the slots are read, and before the mutex and counter on this stack
    // go away.
    for (auto& w : workers) w.join();

    std::vector<CompanyOutcome> taken;
    for (auto& o : outcomes)
        if (o) taken.push_back(std::move(*o));
    return taken;
}

// The first non-zero status in list order, not the largest: outcomes 0, 3, 1 give 3.
int companiesExitCode(const std::vector<CompanyOutcome>& outcomes) {
    for (const auto& o : outcomes)
        if (o.exitCode != 0) return o.exitCode;
    return 0;
}

}  // namespace cli
