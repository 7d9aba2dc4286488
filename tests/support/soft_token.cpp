/*
 * Gives each test its own SoftHSM2 token, driven through the softhsm2-util, pkcs11-tool and
 * openssl command lines, plus helpers for a scratch folder, a token certificate and a client set
 * up to use only a token. Every command goes through one popen wrapper that folds stderr into the
 * captured output. SOFTHSM2_CONF is process-wide state: the constructor points it at the token's
 * own temporary folder. The constructor, destructor, load, loadCertificate and addPinFlags drop
 * the client's cached connections and tokens, so that the module is started again and sees the
 * current files.
 */
#include "support/soft_token.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/certs/token_store.h"
#include "platform/http/http_client.h"
#include "platform/time/clock.h"
#include "support/standin_process.h"
#include "support/test_helpers.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Runs `command` through the shell with stderr joined to stdout, so error text lands in `output`.
// It answers the exit status, or -1 when popen fails or the command did not exit normally (for
// example, when killed by a signal).
int shell(const std::string& command, std::string* output) {
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::array<char, 4096> buffer{};
    std::string out;
    while (const size_t n = fread(buffer.data(), 1, buffer.size(), p)) out.append(buffer.data(), n);
    // pclose waits for the command and gives a wait status, which the return line decodes.
    const int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep labels and paths that hold spaces as one shell argument.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// Tries the two install paths in this order and answers the first that exists; empty when neither
// does, which missing() reports.
std::string SoftToken::module() {
    for (const char* path :
         {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
        if (fs::exists(path)) return path;
    return {};
}

// The module is checked first, then both tools through `command -v`, which exits nonzero when a
// command is not found; the first missing piece decides the message.
std::string SoftToken::missing() {
    if (module().empty()) return "softhsm2 is not installed: tools/install-deps installs it";
    if (shell("command -v pkcs11-tool", nullptr) != 0 ||
        shell("command -v softhsm2-util", nullptr) != 0)
        return "pkcs11-tool (opensc) or softhsm2-util is missing: tools/install-deps installs them";
    return {};
}

SoftToken::SoftToken(const std::string& label_, const std::string& pin_)
    : label(label_), pin(pin_) {
    // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder,
    // so each token has a configuration and token folder of its own.
    std::string pattern = (fs::temp_directory_path() / "tarvelo-token.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for the token");
    dir_ = pattern;
    fs::create_directories(dir_ + "/tokens");
    // The configuration file must exist before SOFTHSM2_CONF names it and before softhsm2-util
    // reads it below.
    std::ofstream(dir_ + "/softhsm2.conf") << "directories.tokendir = " << dir_
                                           << "/tokens\nobjectstore.backend = file\n"
                                              "log.level = ERROR\nslots.removable = true\n";
    // Overwrites any earlier value; because the variable is process-wide, the SoftToken made last
    // is the one that the module and the tools see.
    setenv("SOFTHSM2_CONF", (dir_ + "/softhsm2.conf").c_str(), 1);
    // the module reads its configuration when it starts: start it anew for this token
    platform::http::forgetConnections();
    platform::certs::forgetTokens();
    std::string out;
    // With --free the new token takes a free slot; a nonzero exit throws with the tool's combined
    // output.
    if (shell("softhsm2-util --init-token --free --label " + quoted(label) + " --pin " + pin +
                  " --so-pin 87654321",
              &out) != 0)
        throw std::runtime_error("softhsm2-util --init-token: " + out);
}

// Cached connections and tokens are dropped before the variable and folder go. remove_all takes an
// error_code so that the destructor cannot throw.
SoftToken::~SoftToken() {
    platform::http::forgetConnections();
    platform::certs::forgetTokens();
    unsetenv("SOFTHSM2_CONF");
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// openssl pkey writes the key alone to a file in the token folder, and `&&` skips the import when
// that fails. The key is stored under label "k"+id and the given id, and the certificate then goes
// in under the same id, so key and certificate share it.
void SoftToken::load(const std::string& pemWithKey, const std::string& id) {
    std::string out;
    const std::string key = dir_ + "/key-" + id + ".pem";
    // softhsm2-util imports the key sensitive and not extractable
    if (shell("openssl pkey -in " + quoted(pemWithKey) + " -out " + key +
                  " && softhsm2-util --import " + key + " --token " + quoted(label) + " --label k" +
                  id + " --id " + id + " --pin " + pin,
              &out) != 0)
        throw std::runtime_error("key import: " + out);
    // Runs only after a successful import; on failure the throw leaves the file in dir_, which the
    // destructor removes.
    fs::remove(key);
    loadCertificate(pemWithKey, id);
}

void SoftToken::loadCertificate(const std::string& pem, const std::string& id) {
    std::string out;
    const std::string cert = dir_ + "/cert-" + id + ".der";
    // openssl x509 writes the PEM's certificate as DER for pkcs11-tool, which stores it as a cert
    // object labelled "c"+id. A failure of either command throws with that command's output.
    if (shell("openssl x509 -in " + quoted(pem) + " -outform der -out " + cert, &out) != 0 ||
        tool("--login --pin " + pin + " --write-object " + cert + " --type cert --id " + id +
                 " --label c" + id,
             &out) != 0)
        throw std::runtime_error("certificate import: " + out);
    // The module started before the import does not see the new objects.
    platform::http::forgetConnections();
    platform::certs::forgetTokens();
}

void SoftToken::addPinFlags(unsigned long flags) {
    // SoftHSM2 keeps the token's flags in token.object as its attribute 0x8000534B, an unsigned
    // long (kind 2) of 8 bytes, most significant first.
    static const std::string tag("\0\0\0\0\x80\0\x53\x4b\0\0\0\0\0\0\0\x02", 16);
    // Visits every token folder; each token.object found must hold the tag, or the call throws.
    for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/tokens")) {
        if (entry.path().filename() != "token.object") continue;
        std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        // The whole file is read, patched in memory and written back from offset 0; its size does
        // not change, so nothing needs truncating.
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto at = bytes.find(tag);
        // The 8 value bytes must follow the tag; a tag too close to the end counts as not found.
        if (at == std::string::npos || at + tag.size() + 8 > bytes.size())
            throw std::runtime_error("no token flags in " + entry.path().string());
        // Byte i of `flags`, counted from the least significant, goes to offset 7-i after the tag.
        // Flags are only ORed in, never cleared. Example: flags 0x20000 has byte i=2 equal to
        // 0x02, which is ORed into offset 5 after the tag.
        for (int i = 0; i < 8; ++i)
            bytes[at + tag.size() + 7 - i] =
                static_cast<char>(static_cast<unsigned char>(bytes[at + tag.size() + 7 - i]) |
                                  ((flags >> (8 * i)) & 0xff));
        file.seekp(0);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Until these caches are dropped, a loaded module would keep reporting the old flags.
    platform::http::forgetConnections();
    platform::certs::forgetTokens();
}

// Moving each token's folder out of tokens/ takes it out of the token folder that the
// configuration names.
void SoftToken::remove() {
    // kept aside, for plugBack
    fs::create_directories(dir_ + "/pulled");
    for (const auto& entry : fs::directory_iterator(dir_ + "/tokens"))
        fs::rename(entry.path(), dir_ + "/pulled/" + entry.path().filename().string());
}

// Needs remove() to have run first, since directory_iterator throws when pulled/ does not exist.
void SoftToken::plugBack() {
    for (const auto& entry : fs::directory_iterator(dir_ + "/pulled"))
        fs::rename(entry.path(), dir_ + "/tokens/" + entry.path().filename().string());
}

// The exit status is ignored; a failed login shows only as error text in the answer.
std::string SoftToken::objects() const {
    std::string out;
    tool("--login --pin " + pin + " --list-objects", &out);
    return out;
}

// Each call names the module and picks the token by its label, so `args` carries only the
// operation.
int SoftToken::tool(const std::string& args, std::string* output) const {
    return shell(
        "pkcs11-tool --module " + module() + " --token-label " + quoted(label) + " " + args,
        output);
}

// The pid in the name keeps concurrent test processes apart; whatever an earlier run left under
// the same name is removed first.
std::string scratchFolder(const std::string& name) {
    const std::string dir =
        std::string(TARVELO_BINARY_DIR) + "/" + name + "-" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string makeTokenCertificate(const std::string& folder, const std::string& name,
                                 const std::string& serial) {
    using namespace std::chrono;
    // Floored to local midnight; the certificate then runs from 30 days before that midnight to
    // 365 days after it.
    const auto today = floor<days>(platform::time::localNow());
    makeClientCertificate(folder, name, serial, openSslDate(today - days{30}),
                          openSslDate(today + days{365}));
    return folder + "/" + name + ".pem";
}

// Members are built in declaration order, folder before token; the variables are set only after
// both exist, so a throwing token constructor leaves them untouched.
TokenOnlyStore::TokenOnlyStore()
    : folder(scratchFolder("token-store")), token("Token Contabil", kPin) {
    setenv("TARVELO_CERT_DIR", folder.c_str(), 1);
    setenv("TARVELO_PKCS11_MODULE", SoftToken::module().c_str(), 1);
    setenv("TARVELO_PKCS11_PIN", kPin, 1);
    // Clears any PIN file setting left in the environment, leaving TARVELO_PKCS11_PIN as the PIN
    // given.
    unsetenv("TARVELO_PKCS11_PIN_FILE");
}

// The body runs before the member token is destroyed, so the token's own cleanup comes after these
// removals.
TokenOnlyStore::~TokenOnlyStore() {
    unsetenv("TARVELO_PKCS11_MODULE");
    unsetenv("TARVELO_PKCS11_PIN");
    unsetenv("TARVELO_PKCS11_PIN_FILE");
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace testsupport
