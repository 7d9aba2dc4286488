#include "platform/http/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/http/call_pacer.h"

namespace platform::http {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

// The request being performed. One request at a time on a thread: the OpenSSL callback finds it
// here.
struct Active {
    const Request* request = nullptr;
    const TransportSettings* settings = nullptr;
    // Chosen before the transfer, and the connection picked for it: the callback hands out
    // exactly this certificate (none when null) and does not ask the chooser again.
    bool preChosen = false;
    X509* chosenCert = nullptr;
    EVP_PKEY* chosenKey = nullptr;
    bool serverAsked = false;    // a server asked for a client certificate
    bool presentedLive = false;  // one chosen during the handshake was presented
    std::exception_ptr chooserError;
    std::string statusText;
    std::string contentTypeHeader;
    std::string trustError;  // the extra CA file could not be used
    std::string* body = nullptr;
    bool tooLarge = false;  // the body went past settings->maxAnswerBytes
    bool connected =
        false;  // the connection (TLS included) stood and the request was about to go out
};
thread_local Active* active = nullptr;

int clientCertCallback(SSL*, X509** cert, EVP_PKEY** key) {
    if (!active) return 0;
    active->serverAsked = true;
    if (active->preChosen) {
        if (!active->chosenCert) return 0;
        // OpenSSL takes ownership of what it is given.
        X509_up_ref(active->chosenCert);
        EVP_PKEY_up_ref(active->chosenKey);
        *cert = active->chosenCert;
        *key = active->chosenKey;
        return 1;
    }
    if (!active->request->chooser) return 0;
    try {
        const bool present = active->request->chooser(cert, key);
        active->presentedLive = present;
        return present ? 1 : 0;
    } catch (...) {
        active->chooserError = std::current_exception();
        return 0;
    }
}

// The trusted certificates, built once per extra CA file: the system's (looked up in its hashed
// folder as needed) plus the extra file. Parsing the whole bundle for every request would cost
// more than the request itself. A file that cannot be used gives nullptr and the reason in `why`.
X509_STORE* trustStore(const std::string& extraCaFile, std::string& why) {
    static std::string builtFor;
    static X509_STORE* store = nullptr;
    if (store && builtFor == extraCaFile) return store;
    X509_STORE* fresh = X509_STORE_new();
    if (!fresh) {
        why = "memorie insuficienta";
        return nullptr;
    }
    X509_STORE_set_default_paths(fresh);
    if (!extraCaFile.empty()) {
        errno = 0;
        if (std::FILE* f = std::fopen(extraCaFile.c_str(), "rb")) {
            std::fclose(f);
        } else {
            why = std::strerror(errno);
        }
        ERR_clear_error();
        if (why.empty() && X509_STORE_load_file(fresh, extraCaFile.c_str()) != 1)
            why = "nu contine certificate in format PEM";
        ERR_clear_error();
        if (!why.empty()) {
            X509_STORE_free(fresh);
            return nullptr;
        }
    }
    if (store) X509_STORE_free(store);
    store = fresh;
    builtFor = extraCaFile;
    return store;
}

CURLcode sslContext(CURL*, void* sslctx, void*) {
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    SSL_CTX_set_client_cert_cb(ctx, clientCertCallback);
    const std::string caFile = active ? active->settings->extraCaFile : std::string();
    std::string why;
    {
        // the store is shared by the threads' connections; another CA file replaces it
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        if (X509_STORE* store = trustStore(caFile, why)) {
            SSL_CTX_set1_cert_store(ctx, store);
            return CURLE_OK;
        }
    }
    if (active)
        active->trustError =
            "Fisierul de certificate CA " + caFile + " nu poate fi folosit: " + why;
    return CURLE_SSL_CACERT_BADFILE;
}

// Runs once the connection stands, before the request is sent. A handshake in which no
// certificate could be chosen ends here, so a server that only asks for one never gets the request.
int beforeRequest(void*, char*, char*, int, int) {
    if (!active) return CURL_PREREQFUNC_OK;
    active->connected = true;
    return active->chooserError ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Takes the decoded body; past the bound it stops the transfer, so nothing more is read.
size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto* state = static_cast<Active*>(userdata);
    const size_t n = size * count;
    if (n > state->settings->maxAnswerBytes - state->body->size()) {
        state->tooLarge = true;
        return 0;
    }
    state->body->append(data, n);
    return n;
}

std::string sizeText(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " octeti";
}

size_t onHeader(char* data, size_t size, size_t count, void*) {
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!active) return size * count;
    if (line.rfind("HTTP/", 0) == 0) {
        // a new status line (after a redirect or a 100 Continue) starts a new answer
        const auto first = line.find(' ');
        const auto second =
            first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        active->statusText = second == std::string::npos ? std::string() : line.substr(second + 1);
        active->contentTypeHeader.clear();
    } else if (line.size() > 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0) {
        active->contentTypeHeader = line.substr(13);
    }
    return size * count;
}

std::string mediaType(std::string header) {
    const auto semicolon = header.find(';');
    if (semicolon != std::string::npos) header.resize(semicolon);
    size_t b = 0, e = header.size();
    while (b < e && std::isspace(static_cast<unsigned char>(header[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(header[e - 1]))) --e;
    std::string out = header.substr(b, e - b);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Scheme, host and port of an address: error texts name the server, never the path or query.
std::string origin(const std::string& url) {
    const auto scheme = url.find("://");
    const auto hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    auto hostEnd = url.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) hostEnd = url.size();
    auto at = url.rfind('@', hostEnd);
    const auto from = at == std::string::npos || at < hostStart ? hostStart : at + 1;
    return url.substr(0, hostStart) + url.substr(from, hostEnd - from);
}

std::string transportMessage(CURLcode code, const char* detail, const std::string& server,
                             bool connected, const TransportSettings& settings) {
    const std::string why = *detail ? detail : curl_easy_strerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            if (!connected)
                return "Nu se poate face conexiunea cu serverul " + server + ": nu a raspuns in " +
                       std::to_string(settings.connectTimeoutSeconds) + " secunde.";
            return "Serverul " + server + " nu mai raspunde: nu s-a primit nimic timp de " +
                   std::to_string(settings.stallSeconds) + " secunde, cererea a fost abandonata.";
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            return "Nu se poate face conexiunea cu serverul " + server + ": " + why;
        case CURLE_PEER_FAILED_VERIFICATION:
            return "Certificatul serverului " + server + " nu este de incredere: " + why;
        default:
            return "Eroare de comunicatie cu serverul " + server + ": " + why;
    }
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Kept connections: one libcurl handle, with its own connections and TLS sessions, per server,
// presented identity and trusted CA file. A connection or a resumed session presents the
// certificate of its first handshake without asking again, so one made with a certificate never
// carries a request for which another, or none, was chosen.
class HandlePool {
  public:
    CURL* acquire(const std::string& key) {
        auto it = handles_.find(key);
        if (it == handles_.end()) {
            if (handles_.size() >= kMaxHandles) {
                auto oldest = handles_.begin();
                for (auto i = handles_.begin(); i != handles_.end(); ++i)
                    if (i->second.lastUse < oldest->second.lastUse) oldest = i;
                handles_.erase(oldest);
            }
            CurlHandle h(curl_easy_init(), curl_easy_cleanup);
            if (!h) return nullptr;
            it = handles_.emplace(key, Entry{std::move(h), 0}).first;
        }
        it->second.lastUse = ++uses_;
        return it->second.handle.get();
    }
    void discard(const std::string& key) { handles_.erase(key); }

  private:
    static constexpr std::size_t kMaxHandles = 16;
    struct Entry {
        CurlHandle handle;
        std::uint64_t lastUse;
    };
    std::map<std::string, Entry> handles_;
    std::uint64_t uses_ = 0;
};

// What a thread keeps between requests. Servers that asked for a client certificate: for them
// the certificate is chosen before the transfer, and the connection is picked by the choice.
// Elsewhere the chooser runs only if a server asks during the handshake, as it must not run (and
// may fail) where no server asks.
struct Kept {
    std::set<std::string> askingServers;
    HandlePool pool;
    CurlHandle unpooled{nullptr, curl_easy_cleanup};
};
thread_local Kept kept;

std::string fingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out = "sha256:";
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

}  // namespace

TransportSettings defaultTransportSettings() {
    TransportSettings s;
    if (const char* ca = std::getenv("TARVELO_CA_FILE"); ca && *ca) s.extraCaFile = ca;
    if (const char* stall = std::getenv("TARVELO_HTTP_STALL_SECONDS"); stall && *stall) {
        char* end = nullptr;
        errno = 0;
        const long seconds = std::strtol(stall, &end, 10);
        if (errno == 0 && *end == '\0' && seconds >= 1) s.stallSeconds = seconds;
    }
    return s;
}

void forgetConnections() { kept = Kept(); }

std::string encodeUnsafe(const std::string& value) {
    static const std::string unsafe = "\"#%&+<>\\^`{|}";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (c <= 0x20 || c >= 0x7F || unsafe.find(static_cast<char>(c)) != std::string::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string joinParams(const std::vector<std::pair<std::string, std::string>>& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) out += '&';
        out += encodeUnsafe(name) + '=' + encodeUnsafe(value);
    }
    return out;
}

Response perform(const Request& request, const TransportSettings& settings) {
    static CurlGlobal global;
    auto& [askingServers, pool, unpooled] = kept;

    const std::string server = origin(request.url);
    Response response;
    Active state;
    state.request = &request;
    state.settings = &settings;
    state.body = &response.body;

    CertificatePtr chosenCert(nullptr, X509_free);
    KeyPtr chosenKey(nullptr, EVP_PKEY_free);
    std::string identity = "none";
    if (settings.reuseConnections && request.chooser && askingServers.count(server)) {
        X509* cert = nullptr;
        EVP_PKEY* key = nullptr;
        bool present = false;
        try {
            present = request.chooser(&cert, &key);
        } catch (...) {
            X509_free(cert);
            EVP_PKEY_free(key);
            throw;  // as the chooser raised it; no request goes out
        }
        chosenCert.reset(cert);
        chosenKey.reset(key);
        if (present && chosenCert && chosenKey) {
            identity = fingerprint(chosenCert.get());
            if (identity.empty())
                throw Error("Eroare de comunicatie: certificatul ales nu poate fi citit");
        } else {
            chosenCert.reset();
            chosenKey.reset();
        }
        state.preChosen = true;
        state.chosenCert = chosenCert.get();
        state.chosenKey = chosenKey.get();
    }

    waitForTurn();

    const std::string poolKey = server + "\n" + identity + "\n" + settings.extraCaFile;
    CURL* h = nullptr;
    if (settings.reuseConnections) {
        h = pool.acquire(poolKey);
    } else {
        if (!unpooled) unpooled.reset(curl_easy_init());
        h = unpooled.get();
    }
    if (!h) throw Error("Eroare de comunicatie: libcurl nu poate fi initializat");
    // Reset keeps the handle's live connections and TLS sessions.
    curl_easy_reset(h);
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, sslContext);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);  // the context callback installs the trust store
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    // libcurl would otherwise keep the first store it saw for a day and put it back in place of
    // ours, so a CA trusted once (TARVELO_CA_FILE) would stay trusted after it was taken away.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (!settings.reuseConnections) {
        curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    } else if (request.method != "GET") {
        // When a kept connection dies before any answer, libcurl sends the request again on a new
        // one, which only a GET may bear: an upload the server took before dropping the
        // connection would be filed twice. Other methods get a new connection (the TLS session
        // is still resumed), which is kept afterwards.
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.stallSeconds);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, beforeRequest);

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                           curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    active = &state;
    const CURLcode rc = curl_easy_perform(h);
    active = nullptr;
    long redirects = 0, code = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);  // before the handle may be discarded
    // After a redirect the server that asked may have been another one.
    if (state.serverAsked && redirects == 0) askingServers.insert(server);
    // A certificate chosen during the handshake went out on a handle meant for none: its
    // connections and sessions must not carry another request.
    if (settings.reuseConnections && (state.presentedLive || state.chooserError))
        pool.discard(poolKey);
    if (state.chooserError) std::rethrow_exception(state.chooserError);
    if (!state.trustError.empty()) throw Error(state.trustError);
    if (state.tooLarge)
        throw Error("Raspunsul serverului " + origin(request.url) + " depaseste limita de " +
                    sizeText(settings.maxAnswerBytes) +
                    " (dupa decomprimare), cererea a fost abandonata.");
    if (rc != CURLE_OK)
        throw Error(
            transportMessage(rc, errorBuffer, origin(request.url), state.connected, settings));

    response.statusCode = static_cast<int>(code);
    response.statusText = state.statusText;
    response.contentType = mediaType(state.contentTypeHeader);
    return response;
}

}  // namespace platform::http
