#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace platform::files {

// A file could not be written; what() is the system's reason ("No space left on device").
class WriteError : public std::runtime_error {
  public:
    explicit WriteError(int error);
    int error() const { return error_; }

  private:
    int error_;
};

// A new file beside the target under a hidden name, which takes the target's name only when
// commit() finds it whole on disk. Until then the target keeps its earlier content (or stays
// absent), and a pending file that is never committed is removed, so a full disk or a failed
// writer leaves no half file anywhere. For writers that fill the file themselves (a library
// given the path); others use replaceFile.
class PendingFile {
  public:
    // `mode` is masked by the process's umask, as for any new file.
    explicit PendingFile(std::filesystem::path target, mode_t mode = 0666);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Appends to the pending file; throws WriteError.
    void write(std::string_view bytes);
    // Flushes to disk and renames over the target; throws WriteError (the target unchanged).
    void commit();

  private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes `bytes` to `target`, replacing what is there only once they are all on disk.
void replaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0666);

}  // namespace platform::files
