/*
 * Writes a file by filling a hidden temporary in the target's folder and renaming it over the
 * target only after fsync and close succeed. PendingFile owns the descriptor and the temporary's
 * path. Its destructor closes the descriptor and unlinks the temporary unless commit() reached the
 * end. replaceFile runs construct, write and commit in that order.
 */
#include "platform/files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace platform::files {

namespace {

// Read, not set: umask() can only be read by setting it, which races with other threads.
mode_t processUmask() {
    // The "Umask:" line holds the mask in octal, hence base 8; 022 is used when no such line is
    // read.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

}  // namespace

WriteError::WriteError(int error) : std::runtime_error(std::strerror(error)), error_(error) {}

PendingFile::PendingFile(std::filesystem::path target, mode_t mode) : target_(std::move(target)) {
    // The temporary sits in the target's own directory, so rename() stays on one file system;
    // mkstemp replaces the six X's.
    std::string pattern =
        (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) throw WriteError(errno);
    path_ = pattern;
    // mkstemp creates the file as 0600; here 0666 with umask 022 gives 0644.
    if (::fchmod(fd_, mode & ~processUmask()) != 0) {
        const int error = errno;
        ::close(fd_);
        ::unlink(path_.c_str());
        throw WriteError(error);
    }
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
}

void PendingFile::write(std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        // An interrupted write is retried, and a short write resumes from `written`.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw WriteError(errno);
        written += static_cast<size_t>(n);
    }
}

void PendingFile::commit() {
    // A file system that allocates late reports a full disk only here.
    if (::fsync(fd_) != 0) throw WriteError(errno);
    const int fd = fd_;
    // fd_ is cleared before close(), so a failing close is reported once and the destructor never
    // closes the descriptor again.
    fd_ = -1;
    if (::close(fd) != 0) throw WriteError(errno);
    if (std::rename(path_.c_str(), target_.c_str()) != 0) throw WriteError(errno);
    // Set only after rename succeeds: any earlier throw leaves the destructor to unlink the
    // temporary.
    committed_ = true;
}

void replaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    PendingFile file(target, mode);
    file.write(bytes);
    file.commit();
}

}  // namespace platform::files
