#include "support/standin_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace testsupport {
namespace {

// The libcurl write and header callback: it appends each chunk to the std::string given as
// userdata and returns the full byte count, which tells libcurl to go on.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Runs `args` as a child whose standard output goes to `out` (when >= 0); the child gets
// SIGTERM when the test process dies, so no stand-in outlives a crashed test.
pid_t spawn(std::vector<std::string> args, int out) {
    // argv points into `args`, which is taken by value and stays alive up to execv.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before fork so the child can compare its parent with it.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // If the parent died between fork and prctl, no signal would ever come; the getppid check
        // catches that case and exits.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        // dup2 gives fd 1 without close-on-exec, so of the pipe only this copy of the write end
        // survives execv.
        if (out >= 0) dup2(out, 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails; 127 marks a command that could not be run.
        _exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

// The first line the child writes, waiting at most `seconds`.
std::string firstLine(int fd, int seconds) {
    // Each poll waits up to `seconds` for the next byte, so the total wait can be longer. Reading
    // ends on a timeout, end of file, a read error or a newline, and answers what came so far,
    // without the newline.
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, seconds * 1000) > 0) {
        const ssize_t n = read(fd, &c, 1);
        // An interrupted read is retried, not taken as the end.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    return line;
}

}  // namespace

StandinProcess::StandinProcess(const StandinOptions& o) {
#ifndef TARVELO_STANDIN_EXE
    (void)o;
    throw std::runtime_error("the stand-in is not part of this build");
#else
    std::vector<std::string> args = {TARVELO_STANDIN_EXE,
                                     "--certs",
                                     certsDir(),
                                     "--messages",
                                     std::to_string(o.messages),
                                     "--days",
                                     std::to_string(o.days),
                                     "--seed",
                                     std::to_string(o.seed),
                                     "--cif",
                                     o.cif,
                                     "--page-size",
                                     std::to_string(o.pageSize)};
    // One --token pair per token; an empty list passes none.
    for (const auto& t : o.tokens) {
        args.push_back("--token");
        args.push_back(t);
    }
    if (o.now != 0) {
        args.push_back("--now");
        args.push_back(std::to_string(o.now));
    }
    if (!o.rateLimit.empty()) {
        args.push_back("--rate-limit");
        args.push_back(o.rateLimit);
    }
    if (o.latencyMs != 0) {
        args.push_back("--latency-ms");
        args.push_back(std::to_string(o.latencyMs));
    }
    int out[2];
    // With O_CLOEXEC the child keeps neither pipe end except the stdout copy made by dup2.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    try {
        pid_ = spawn(args, out[1]);
    } catch (...) {
        // Both ends are closed before rethrowing, so a failed fork leaves no open descriptors.
        close(out[0]);
        close(out[1]);
        throw;
    }
    // Closing the parent's write end lets firstLine see end of file if the child exits without
    // writing.
    close(out[1]);
    const std::string line = firstLine(out[0], 30);
    close(out[0]);
    // Parsing with exceptions off turns an empty or malformed line into a discarded value, which
    // is not an object and fails the check below.
    urls_ = nlohmann::json::parse(line, nullptr, false);
    if (!urls_.is_object() || !urls_.contains("admin")) {
        // A constructor that throws gets no destructor call, so the child is killed and reaped
        // here.
        stop();
        throw std::runtime_error("the stand-in did not start (see its message above): " + line);
    }
#endif
}

StandinProcess::~StandinProcess() { stop(); }

void StandinProcess::stop() {
    // Resetting pid_ to -1 after the wait makes later calls do nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits through interruptions until the child is reaped, so none is left as a zombie.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string StandinProcess::certsDir() const { return TARVELO_TEST_CERTS_DIR; }

void StandinProcess::exportEnvironment(const std::string& store) const {
    setenv("TARVELO_ANAF_API_URL", url("api").c_str(), 1);
    setenv("TARVELO_ANAF_CERT_URL", url("cert").c_str(), 1);
    setenv("TARVELO_ANAF_PUBLIC_URL", url("public").c_str(), 1);
    setenv("TARVELO_ANAF_LOGIN_URL", url("login").c_str(), 1);
    setenv("TARVELO_TIMEAPI_URL", url("timeapi").c_str(), 1);
    setenv("TARVELO_WORLDTIMEAPI_URL", url("worldtimeapi").c_str(), 1);
    setenv("TARVELO_CA_FILE", caFile().c_str(), 1);
    // An empty `store` falls back to the store folder under the test certificates.
    setenv("TARVELO_CERT_DIR", (store.empty() ? storeDir() : store).c_str(), 1);
}

std::string StandinProcess::admin(const std::string& method, const std::string& path,
                                  const std::string& body) const {
    // Uses one easy handle per call, with a 60 s limit; NOSIGNAL keeps libcurl from using signals
    // for its timeouts. Only POST sends a body, and any other method goes out as a plain GET.
    CURL* h = curl_easy_init();
    if (!h) throw std::runtime_error("curl_easy_init");
    std::string answer;
    const std::string address = url("admin") + path;
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // The status is read before cleanup, and the handle and header list are freed before either
    // throw.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    // Transport failure is checked first, then any status other than 200, with the answer body as
    // the reason.
    if (rc != CURLE_OK)
        throw std::runtime_error("stand-in admin call failed: " + path + ": " +
                                 curl_easy_strerror(rc));
    if (status != 200)
        throw std::runtime_error("stand-in admin call " + path + " refused: " + answer);
    return answer;
}

nlohmann::json StandinProcess::requests() const {
    // Parsed with exceptions on, so a body that is not JSON throws.
    return nlohmann::json::parse(admin("GET", "/admin/requests"));
}

nlohmann::json StandinProcess::lastRequest() const {
    const nlohmann::json all = requests();
    if (all.is_array() && !all.empty()) return all.back();
    // ADD_FAILURE does not stop the test, which goes on with the empty object.
    ADD_FAILURE() << "the stand-in received no request";
    return nlohmann::json::object();
}
void StandinProcess::clearLog() const { admin("POST", "/admin/clear-log"); }
void StandinProcess::fault(const nlohmann::json& f) const {
    admin("POST", "/admin/fault", f.dump());
}
nlohmann::json StandinProcess::faults() const {
    return nlohmann::json::parse(admin("GET", "/admin/faults"));
}
void StandinProcess::clearFaults() const { admin("POST", "/admin/clear-faults"); }
void StandinProcess::outcome(const nlohmann::json& o) const {
    admin("POST", "/admin/outcome", o.dump());
}
nlohmann::json StandinProcess::outcomes() const {
    return nlohmann::json::parse(admin("GET", "/admin/outcomes"));
}
void StandinProcess::reset() const { admin("POST", "/admin/reset"); }

nlohmann::json StandinProcess::addMessages(int count, const std::string& tip,
                                           const std::string& cif) const {
    nlohmann::json body = {{"count", count}, {"tip", tip}};
    if (!cif.empty()) body["cif"] = cif;
    return nlohmann::json::parse(admin("POST", "/admin/messages", body.dump()));
}

void StandinProcess::addToken(const std::string& token) const {
    // addToken and revokeToken share this route; the payload key, "token" or "revoke", tells them
    // apart.
    admin("POST", "/admin/tokens", nlohmann::json{{"token", token}}.dump());
}

void StandinProcess::revokeToken(const std::string& token) const {
    admin("POST", "/admin/tokens", nlohmann::json{{"revoke", token}}.dump());
}

std::pair<std::string, std::string> StandinProcess::issueTokens() const {
    // An empty object asks the route for a new pair; at() throws when either field is missing.
    const auto pair = nlohmann::json::parse(admin("POST", "/admin/tokens", "{}"));
    return {pair.at("access_token").get<std::string>(),
            pair.at("refresh_token").get<std::string>()};
}

void StandinProcess::registerClient(const std::string& id, const std::string& secret,
                                    const std::string& redirectUri) const {
    admin(
        "POST", "/admin/clients",
        nlohmann::json{{"client_id", id}, {"client_secret", secret}, {"redirect_uri", redirectUri}}
            .dump());
}

nlohmann::json StandinProcess::expireMessage(const std::string& id) const {
    // expireMessage and spendDownloads share this route, with an "expired" or a "spent" field.
    return nlohmann::json::parse(
        admin("POST", "/admin/downloads", nlohmann::json{{"id", id}, {"expired", true}}.dump()));
}

nlohmann::json StandinProcess::spendDownloads(const std::string& id, int spent) const {
    return nlohmann::json::parse(
        admin("POST", "/admin/downloads", nlohmann::json{{"id", id}, {"spent", spent}}.dump()));
}

void StandinProcess::setPageSize(int size) const {
    admin("POST", "/admin/page-size", nlohmann::json{{"size", size}}.dump());
}

void StandinProcess::setRateLimit(int calls, int seconds) const {
    admin("POST", "/admin/rate-limit",
          nlohmann::json{{"calls", calls}, {"seconds", seconds}}.dump());
}

nlohmann::json StandinProcess::rateLimit() const {
    return nlohmann::json::parse(admin("GET", "/admin/rate-limit"));
}

void StandinProcess::setLatency(int ms) const {
    admin("POST", "/admin/latency", nlohmann::json{{"ms", ms}}.dump());
}

// Example: headers "Content-Type: text/html\r\n" and name "content-type". The search string
// "\ncontent-type:" (14 characters) is found at 0, so `from` = 13, the colon's end. Skipping the
// space gives 14, and the value "text/html" runs up to "\r".
std::string WireAnswer::header(const std::string& name) const {
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // Both sides are lowercased for a match in any case. The "\n" put in front of the text lets
    // the first header line match like the others.
    const std::string all = lower(headers), wanted = "\n" + lower(name) + ":";
    const auto at = ("\n" + all).find(wanted);
    if (at == std::string::npos) return {};
    // An index in the prefixed text, minus the leading "\n" of `wanted`, is the index in `headers`
    // just past the colon.
    auto from = at + wanted.size() - 1;
    while (from < headers.size() && headers[from] == ' ') ++from;
    // With no line end after the value, find_first_of gives npos and substr takes the rest.
    return headers.substr(from, headers.find_first_of("\r\n", from) - from);
}

WireAnswer wireCall(const StandinProcess& standin, const WireRequest& r) {
    WireAnswer a;
    CURL* h = curl_easy_init();
    if (!h) throw std::runtime_error("curl_easy_init");
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, standin.caFile().c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &a.headers);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
    // Sends the method verb exactly as given.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    // A body goes with POST, or with any method whenever it is not empty. The explicit size lets
    // the body hold NUL bytes.
    if (r.method == "POST" || !r.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
    }
    if (!r.clientCert.empty()) curl_easy_setopt(h, CURLOPT_SSLCERT, r.clientCert.c_str());
    curl_slist* headers = nullptr;
    for (const auto& line : r.headers) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // The libcurl result is kept rather than thrown; without an answer, status stays 0.
    a.curlCode = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
    char* type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    if (type) a.contentType = type;
    char* location = nullptr;
    // libcurl fills this only for a redirect that was not followed.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location) a.location = location;
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return a;
}

void makeClientCertificate(const std::string& store, const std::string& name,
                           const std::string& serialHex, const std::string& start,
                           const std::string& end) {
    // With -1 the script's output goes to the test's own stdout. The call waits for the script and
    // throws unless it exited with 0.
    const pid_t pid =
        spawn({std::string(TARVELO_SOURCE_DIR) + "/tools/make-test-certs", TARVELO_TEST_CERTS_DIR,
               "--client", name, serialHex, start, end, store},
              -1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot make certificate " + name);
}

}  // namespace testsupport
