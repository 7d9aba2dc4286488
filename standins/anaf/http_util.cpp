/*
 * Helpers shared by the request handlers: JSON and XML answers, digit checks, trace ids, the
 * client certificate's serial, forced disconnects and per-thread connection numbering.
 * ConnectionPool wraps httplib's thread pool. Each task it runs serves one connection, so before
 * serving it sets the thread's Connection to a new id with zero requests and clears it afterwards.
 * That lets currentConnection, called from a handler, see which connection the request came on.
 */
#include "http_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <random>

namespace standin {

std::string jsonText(const nlohmann::ordered_json& body) {
    // Indent -1 gives compact one-line output, and ensure_ascii false leaves non-ASCII UTF-8
    // unescaped.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void answerJson(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
    res.status = status;
    res.set_content(jsonText(body), "application/json");
}

void answerXml(httplib::Response& res, int status, const std::string& xml) {
    res.status = status;
    res.set_content(xml, "application/xml");
}

void answerEroare(httplib::Response& res, const std::string& eroare, const std::string& titlu) {
    // The error travels in the body while the HTTP status stays 200.
    answerJson(res, 200, {{"eroare", eroare}, {"titlu", titlu}});
}

bool isDigits(const std::string& text, std::size_t maxLength) {
    return !text.empty() && text.size() <= maxLength &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

long long toNumber(const std::string& text, long long min, long long max, long long fallback) {
    // At most 18 digits stays below the long long maximum, so stoll cannot throw out_of_range
    // here.
    if (!isDigits(text, 18)) return fallback;
    const long long v = std::stoll(text);
    return v < min || v > max ? fallback : v;
}

std::string traceId() {
    // One generator per thread, so no lock is needed.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::uint64_t a = rng(), b = rng();
    char buf[40];
    // The fixed "4" and the 0x8000 bit set the version and variant digits of a random UUID, e.g.
    // the fourth group always starts with 8, 9, a or b. The 36 characters and the terminator fit
    // in buf.
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return buf;
}

std::string peerSerial(const httplib::Request& req) {
    if (!req.ssl) return {};
    // The get1 call returns a reference of its own, which X509_free releases. The hex text from
    // BN_bn2hex is freed with OPENSSL_free.
    X509* cert = SSL_get1_peer_certificate(req.ssl);
    if (!cert) return {};
    std::string out;
    if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr)) {
        if (char* hex = BN_bn2hex(bn)) {
            out = hex;
            OPENSSL_free(hex);
        }
        BN_free(bn);
    }
    X509_free(cert);
    return out;
}

void dropConnection(const httplib::Request& req) {
    if (req.ssl) {
        const int fd = SSL_get_fd(req.ssl);
        // shutdown ends both directions but leaves the descriptor open for the server to close as
        // usual.
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        return;
    }
    // Plain HTTP: the library does not hand out the socket, so find it by the client's port.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Scans descriptors up to the soft limit, capped at 65536, skipping 0 to 2.
    const int last = limit.rlim_cur > 65536 ? 65536 : static_cast<int>(limit.rlim_cur);
    for (int fd = 3; fd < last; ++fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        // Only IPv4 peers are compared, by port alone, and the first match is shut down.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == req.remote_port) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

Connection& currentConnection() {
    thread_local Connection connection;
    return connection;
}

void ConnectionPool::enqueue(std::function<void()> serve) {
    static std::atomic<std::uint64_t> last{0};
    // Ids start at 1, leaving 0 for a thread that is serving no connection.
    pool_.enqueue([id = ++last, serve = std::move(serve)] {
        currentConnection() = {id, 0};
        serve();
        // Cleared so that a pool thread waiting for its next task carries no stale numbers.
        currentConnection() = {};
    });
}

}  // namespace standin
