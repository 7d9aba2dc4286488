#pragma once
// HTTP over libcurl, one synchronous request at a time on a thread. TLS 1.2 or later with the
// server's certificate and host name always verified; an extra CA file may be trusted besides the
// system's. When a server asks for a client certificate, the request's chooser picks one (or
// raises).
//
// Connections and TLS sessions are kept and used again, one set per server and presented
// certificate. The chooser still runs for every request to a server that has asked for a
// certificate (before the request, so a request only rides on a connection made with the same
// certificate); where no server has asked, it runs only if one asks during the handshake.
//
// Every request of the process waits its turn under one pacer (call_pacer.h), so that ANAF's
// limit of calls a minute is not passed.

#include <openssl/ossl_typ.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {

// A transport failure: no connection, TLS refused, a stalled transfer. The text names the server
// (scheme, host, port), never the path, the query or a header.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Presents a client certificate: fills cert and key (references owned by the caller afterwards,
// as OpenSSL expects) and returns true, or returns false to present none. May throw; the
// exception then ends the request.
using CertificateChooser = std::function<bool(X509** cert, EVP_PKEY** key)>;

struct Request {
    std::string method = "GET";
    std::string url;  // whole address, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hasBody = false;
    bool followRedirects = false;
    CertificateChooser chooser;  // none: no certificate is ever presented
};

struct Response {
    int statusCode = 0;
    std::string statusText;
    std::string contentType;  // media type without parameters, e.g. "application/zip"
    std::string body;         // raw bytes
};

// A dead server must not hold the (single) user-interface thread for ever, but a slow answer that
// keeps moving is never cut: there is no limit on a transfer's total time.
struct TransportSettings {
    std::string extraCaFile;          // trusted besides the system's store
    long connectTimeoutSeconds = 30;  // TCP connection and TLS handshake
    long stallSeconds = 120;          // abort when not one byte moves for this long
    // An answer's body may hold at most this much, counted after decoding (a small gzip answer
    // can inflate to gigabytes); a longer one ends the call and is not read further.
    std::size_t maxAnswerBytes = std::size_t{256} << 20;
    // false: a new connection and a full TLS handshake for every request, the chooser run only
    // inside the handshake; for comparison and for servers that break on kept connections.
    bool reuseConnections = true;
};

// Extra CA from TARVELO_CA_FILE; the stall limit from TARVELO_HTTP_STALL_SECONDS (a whole number
// of seconds, at least 1; any other value leaves the default).
TransportSettings defaultTransportSettings();

Response perform(const Request& request,
                 const TransportSettings& settings = defaultTransportSettings());

// Closes this thread's kept connections and forgets their TLS sessions and which servers asked
// for a certificate.
void forgetConnections();

// Percent-encodes only what cannot stand raw in a query or a form: blanks, control characters,
// non-ASCII bytes and the characters that would change the meaning (" # % & + < > \ ^ ` { | }).
// Everything ANAF's values use (digits, letters, - . _ : / = , ...) goes on the wire unchanged.
std::string encodeUnsafe(const std::string& value);

// "name=value" pairs joined with '&', values passed through encodeUnsafe.
std::string joinParams(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace platform::http
