/*
 * Implements the shared test helpers using the C library, POSIX process calls and the project's
 * zip reader. Both program launchers look for NAME under TARVELO_BINARY_DIR/bin. runProgram goes
 * through the shell with popen, so each part of its command line is passed through shellQuoted; it
 * gathers standard output from the pipe and standard error from a temporary file. startProgram
 * forks and execs the binary itself, with no shell involved.
 */
#include "support/test_helpers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/zip/zip_reader.h"

namespace testsupport {

std::string jwtWithPayload(const std::string& payloadJson) {
    // Bits gather eight per byte, and six are emitted while at least six wait. For "a" (97) that
    // is digit 24, 'Y', then the two leftover bits shifted up to 16, 'Q', giving "YQ" with no
    // padding.
    const auto base64Url = [](const std::string& bytes) {
        static const char* digits =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string out;
        unsigned bits = 0;
        int count = 0;
        for (const unsigned char c : bytes) {
            bits = (bits << 8) | c;
            for (count += 8; count >= 6; count -= 6) out += digits[(bits >> (count - 6)) & 63];
        }
        if (count > 0) out += digits[(bits << (6 - count)) & 63];
        return out;
    };
    return base64Url(R"({"alg":"RS512","typ":"JWT"})") + "." + base64Url(payloadJson) + ".c2ln";
}

ScopedLocale::ScopedLocale(const char* name) {
    // Copied at once, since a later setlocale call may overwrite the returned string.
    if (const char* now = std::setlocale(LC_ALL, nullptr)) previous_ = now;
    active_ = std::setlocale(LC_ALL, name) != nullptr;
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        // Only std::exception is caught; anything else thrown leaves errorOf.
        return e.what();
    }
    return kNoError;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string openSslDate(platform::time::LocalDateTime local) {
    const std::time_t t = std::chrono::system_clock::to_time_t(platform::time::fromLocal(local));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
    return buf;
}

std::string zipEntry(const std::filesystem::path& path, const std::string& name) {
    const std::string bytes = readFile(path);
    // An unreadable file, a missing entry and an archive Error all yield the same empty string as
    // an empty entry does.
    if (bytes.empty()) return {};
    try {
        platform::zip::Archive archive(std::span<const unsigned char>(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        if (!archive.contains(name)) return {};
        const auto entry = archive.read(name);
        return std::string(entry.begin(), entry.end());
    } catch (const platform::zip::Error&) {
        return {};
    }
}

namespace {

// One argument for the shell, whatever it holds.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    // Each single quote closes the quoted run, adds an escaped quote and reopens it, so it's
    // becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

ProcessOutcome runProgram(const std::string& name, const std::vector<std::string>& args) {
    const std::string errFile =
        std::string(TARVELO_BINARY_DIR) + "/" + name + "-stderr-" + std::to_string(getpid());
    std::string cmd = shellQuoted(std::string(TARVELO_BINARY_DIR) + "/bin/" + name);
    for (const auto& a : args) cmd += " " + shellQuoted(a);
    cmd += " 2>" + shellQuoted(errFile);
    ProcessOutcome o;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
    const int status = pclose(p);
    // pclose returns the wait status; a process ended by a signal maps to -1.
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.err = readFile(errFile);
    std::remove(errFile.c_str());
    return o;
}

int startProgram(const std::string& name, const std::vector<std::string>& args, int outFd,
                 int errFd) {
    const std::string exe = std::string(TARVELO_BINARY_DIR) + "/bin/" + name;
    // argv is built before fork, so the child only redirects and execs.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(outFd >= 0 ? outFd : null, STDOUT_FILENO);
        dup2(errFd >= 0 ? errFd : null, STDERR_FILENO);
        execv(exe.c_str(), argv.data());
        // _exit keeps a failed execv from running the parent's exit handlers in the child, which
        // then ends with status 127.
        _exit(127);
    }
    return child;
}

}  // namespace testsupport
