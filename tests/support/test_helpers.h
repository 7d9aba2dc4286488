#pragma once
// Small helpers every kind of test needs: files read whole, the error a call raises, dates in
// openssl's notation, one entry of a ZIP file on disk, a program of the build run to its end.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/time/clock.h"

namespace testsupport {

// What errorOf gives when the call raised nothing.
inline const std::string kNoError = "<no error>";

// The message of the exception the call raises, or kNoError.
std::string errorOf(const std::function<void()>& call);

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// openssl's YYYYMMDDHHMMSSZ of a local date-time.
std::string openSslDate(platform::time::LocalDateTime local);

// The bytes of one entry of the ZIP file at `path`; empty when the file or the entry is missing.
std::string zipEntry(const std::filesystem::path& path, const std::string& name);

// A token shaped as ANAF's: a JWT with this JSON payload (and a placeholder signature).
std::string jwtWithPayload(const std::string& payloadJson);

// A program of the build (bin/NAME) run to its end with `args`, each passed as one argument.
struct ProcessOutcome {
    int exitCode = -1;  // -1 when a signal ended it
    std::string out, err;
};
ProcessOutcome runProgram(const std::string& name, const std::vector<std::string>& args);
// The same program started, not awaited, with its standard output and error on the descriptors
// given (-1: thrown away); returns its process id.
int startProgram(const std::string& name, const std::vector<std::string>& args, int outFd = -1,
                 int errFd = -1);

// The process's locale (every category) set to a desk's for the life of the object, as Qt and our
// programs set it from LANG; the earlier one comes back at the end. `active()` is false when the
// machine lacks that locale (tools/install-deps generates ro_RO.UTF-8).
class ScopedLocale {
  public:
    explicit ScopedLocale(const char* name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool active() const { return active_; }

  private:
    std::string previous_;
    bool active_ = false;
};
inline constexpr const char* kRomanianDesk = "ro_RO.UTF-8";

}  // namespace testsupport
