// The ANAF stand-in seen by a plain HTTPS client: each role answering and authenticating as the
// real service does, the raw request log, every kind of queued fault, and hostile input.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <thread>

#include "platform/zip/zip_reader.h"
#include "support/standin_process.h"

using nlohmann::json;
using testsupport::StandinProcess;
using testsupport::WireAnswer;
using testsupport::WireRequest;

namespace {

// Header carrying the token the api role accepts from start and again after reset(). Any other
// token gets 403 unless addToken() has registered it.
const std::string kBearer = "Authorization: Bearer demo-access-token";
// List query for one tax id over 60 days. Both the cert and api hosts serve it with the same body,
// so the tests use it as the common probe for authentication, rate limiting and latency.
const std::string kList = "/prod/FCTEL/rest/listaMesajeFactura?zile=60&cif=41801234";

// Builds the full URL from the role's base URL plus the target and hands method, body, headers and
// client certificate path to wireCall. Callers pass an empty cert for requests sent without a
// client certificate, and read curlCode, status, contentType, body and header() from the result.
WireAnswer call(const StandinProcess& s, const std::string& role, const std::string& target,
                std::vector<std::string> headers = {}, const std::string& method = "GET",
                const std::string& body = {}, const std::string& cert = {}) {
    return wireCall(s, {s.url(role) + target, method, body, std::move(headers), cert});
}

// The file name carries the serial that the server logs for that certificate. For example,
// certificate(s, "client-7A3F0001") leads to client_cert_serial "7A3F0001" in the request log.
std::string certificate(const StandinProcess& s, const std::string& name) {
    return s.storeDir() + "/" + name + ".pem";
}

// One libcurl handle for several requests, so that they ride one connection as a client's do.
class Session {
  public:
    // Trusts only the process's CA file and caps each transfer at 60 s. CURLOPT_NOSIGNAL keeps
    // libcurl from using signals for timeouts, which matters when tests run threads. A non-empty
    // cert is presented as the client certificate on every request of this handle.
    explicit Session(const StandinProcess& s, const std::string& cert = {}) : h_(curl_easy_init()) {
        curl_easy_setopt(h_, CURLOPT_CAINFO, s.caFile().c_str());
        curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h_, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(
            h_, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
                static_cast<std::string*>(out)->append(data, size * n);
                return size * n;
            });
        // The handle keeps the address of this object's own body member, so a Session must never
        // move. That is why the many-connections test holds them through unique_ptr.
        curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body);
        if (!cert.empty()) curl_easy_setopt(h_, CURLOPT_SSLCERT, cert.c_str());
    }
    // Cleaning up the handle also closes its kept connection. Ending a Session's scope therefore
    // ends its connection to the server.
    ~Session() { curl_easy_cleanup(h_); }
    // Replaces the 60 s limit set in the constructor for all later requests on this handle. It
    // returns *this so that calls can chain, as in timeoutMs(1500).get(...).
    Session& timeoutMs(long ms) {
        curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, ms);
        return *this;
    }
    // Asks for gzip and inflates the answer, as a client that accepts it does.
    Session& inflating() {
        curl_easy_setopt(h_, CURLOPT_ACCEPT_ENCODING, "gzip");
        return *this;
    }
    // Sends one request on the kept connection with at most one extra header and returns the HTTP
    // status, or 0 when no status line came back. The transport result goes to code and the answer
    // bytes to body.
    long get(const std::string& url, const std::string& header = {}) {
        curl_slist* headers = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
        curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
        // Setting the option on every call, even to nullptr, matters because the previous call
        // freed its list. The handle must never send from a freed header list.
        curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers);
        // Without this the bytes of the previous answer on this handle would be prepended to the
        // new one.
        body.clear();
        code = curl_easy_perform(h_);
        long status = 0;
        // The status stays 0 when the connection was dropped or timed out before a status line
        // arrived.
        curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        return status;
    }
    // Holds the bytes of the last answer as they arrived, or already inflated once inflating() has
    // been called.
    std::string body;
    // Result of the last get; for example, it is CURLE_OPERATION_TIMEDOUT when timeoutMs cut the
    // transfer short.
    CURLcode code = CURLE_OK;

  private:
    CURL* h_;
};

}  // namespace

// Each role of the process is checked for its authentication rule first, then for status, exact
// content type and a body fragment across a table of requests.
TEST(Standin, EachRoleAnswersAndAuthenticatesLikeTheRealService) {
    StandinProcess s;
    // The certificate host refuses at the TLS handshake without a certificate of its CA, or
    // with an expired one.
    EXPECT_NE(call(s, "cert", kList).curlCode, 0);
    EXPECT_NE(
        call(s, "cert", kList, {}, "GET", {}, certificate(s, "client-expired-7A3F0003")).curlCode,
        0);
    const WireAnswer withCert =
        call(s, "cert", kList, {}, "GET", {}, certificate(s, "client-7A3F0001"));
    EXPECT_EQ(withCert.status, 200);
    // The server records the serial of the certificate the handshake actually used, so the log can
    // tell clients apart.
    EXPECT_EQ(s.lastRequest()["client_cert_serial"], "7A3F0001");

    // The API host: 401 without a bearer token, 403 for one it never issued or revoked.
    const WireAnswer noToken = call(s, "api", kList);
    EXPECT_EQ(noToken.status, 401);
    EXPECT_NE(noToken.body.find("\"errorMessage\""), std::string::npos);
    EXPECT_EQ(call(s, "api", kList, {"Authorization: Bearer someone-elses"}).status, 403);
    EXPECT_EQ(call(s, "api", kList, {kBearer}).body,
              withCert.body);  // both hosts serve one mailbox
    // A token added at runtime is accepted. Once revoked, it is answered like an unknown token,
    // with 403 rather than the 401 used for a missing token.
    s.addToken("added-token");
    EXPECT_EQ(call(s, "api", kList, {"Authorization: Bearer added-token"}).status, 200);
    s.revokeToken("added-token");
    EXPECT_EQ(call(s, "api", kList, {"Authorization: Bearer added-token"}).status, 403);

    // One request and its expected answer. An empty contentType means the answer carried no
    // Content-Type, as with the 302 redirect from the login role.
    struct Case {
        std::string role, method, target, body;
        std::vector<std::string> headers;
        long status;
        std::string contentType, contains;
    };
    const std::string xml = "<Invoice/>";
    const std::vector<Case> cases = {
        {"api",
         "GET",
         "/TestOauth/jaxrs/hello?name=Test%20Hello%20App!",
         "",
         {kBearer},
         200,
         "application/json",
         "Hello Test Hello App!"},
        {"api",
         "POST",
         "/prod/FCTEL/rest/transformare/FACT1",
         xml,
         {kBearer},
         200,
         "application/pdf",
         "%PDF-"},
        {"api",
         "POST",
         "/test/FCTEL/rest/validare/FACT1",
         xml,
         {kBearer},
         200,
         "application/json",
         "\"stare\":\"nok\""},
        {"public",
         "POST",
         "/prod/FCTEL/rest/transformare/FCN/DA",
         xml,
         {},
         200,
         "application/pdf",
         "%PDF-"},
        {"public",
         "POST",
         "/prod/FCTEL/rest/validare/FACT1",
         xml,
         {},
         200,
         "application/json",
         "[BR-02]"},
        {"public",
         "GET",
         kList,
         "",
         {},
         404,
         "application/json",
         "Not Found"},  // lists need a certificate or a token
        {"login",
         "GET",
         "/anaf-oauth2/v1/authorize?response_type=code&client_id=c&redirect_uri=" +
             s.url("callback") + "/cb",
         "",
         {},
         302,
         "",
         ""},
        {"login",
         "POST",
         "/anaf-oauth2/v1/token",
         "grant_type=password&client_id=c&client_secret=s",
         {},
         400,
         "application/json",
         "unsupported_grant_type"},
        {"callback", "GET", "/cb", "", {}, 200, "text/plain; charset=utf-8", "functioneaza"},
        {"callback", "GET", "/cb?code=abc", "", {}, 200, "application/json", "{\"code\":\"abc\"}"},
        {"timeapi",
         "GET",
         "/api/Time/current/zone?timeZone=Europe/Bucharest",
         "",
         {},
         200,
         "application/json",
         "\"dateTime\""},
        {"worldtimeapi",
         "GET",
         "/api/timezone/Europe/Bucharest",
         "",
         {},
         200,
         "application/json",
         "\"datetime\""},
        {"contribuabili",
         "POST",
         "",
         R"([{"cui":41801234, "data":"2025-03-05"}])",
         {"Content-Type: application/json"},
         200,
         "application/json",
         "Tarvelo Demo Distributie SRL"},
        {"contribuabili", "GET", "", "", {}, 405, "application/json", ""},
        {"api",
         "GET",
         "/prod/FCTEL/rest/nuExista",
         "",
         {kBearer},
         404,
         "application/json",
         "Not Found"},
        {"api",
         "GET",
         "/prod/FCTEL/rest/upload?standard=UBL&cif=41801234",
         "",
         {kBearer},
         405,
         "application/json",
         ""},
    };
    // Each case goes out on a fresh connection through call. The failure messages name the role
    // and target so a broken case can be found in the table.
    for (const auto& c : cases) {
        const WireAnswer a = call(s, c.role, c.target, c.headers, c.method, c.body);
        EXPECT_EQ(a.status, c.status) << c.role << " " << c.target << ": " << a.body;
        EXPECT_EQ(a.contentType, c.contentType) << c.role << " " << c.target;
        // find with an empty string returns 0, so cases with an empty contains check only the
        // status and the content type.
        EXPECT_NE(a.body.find(c.contains), std::string::npos)
            << c.role << " " << c.target << ": " << a.body.substr(0, 300);
    }
}

// The request log must record the target, path, query, headers and body exactly as sent, in order
// of arrival, and clearLog() must empty it.
TEST(Standin, TheRequestLogKeepsWhatTheClientSentByteForByte) {
    StandinProcess s;
    // Percent-escapes, a plus sign and a repeated parameter show that the query is logged
    // undecoded and in its original order.
    const std::string target =
        "/prod/FCTEL/rest/listaMesajeFactura?zile=5&cif=41801234&x=a%20b+c&x=%2F";
    call(s, "api", target, {kBearer, "X-Trace: 1"});
    // The length argument is needed because the literal starts with a NUL byte; building the
    // string from a C string would make it empty.
    const std::string binary("\x00\xff<Invoice/>\xc3", 13);
    call(s, "public", "/prod/FCTEL/rest/validare/FACT1", {"Content-Type: text/plain"}, "POST",
         binary);
    // The log holds exactly the two requests sent above, oldest first, each as a JSON object.
    const auto log = s.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["target"], target);
    EXPECT_EQ(log[0]["query"], "zile=5&cif=41801234&x=a%20b+c&x=%2F");
    EXPECT_EQ(log[0]["path"], "/prod/FCTEL/rest/listaMesajeFactura");
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["role"], "api");
    EXPECT_EQ(log[0]["headers"]["Authorization"], "Bearer demo-access-token");
    EXPECT_EQ(log[0]["headers"]["X-Trace"], "1");
    // seq grows with arrival order across roles, so it orders requests from different hosts.
    EXPECT_LT(log[0]["seq"].get<int>(), log[1]["seq"].get<int>());
    // A body that is not UTF-8 is kept exactly beside its readable form.
    EXPECT_EQ(log[1]["body_base64"], "AP88SW52b2ljZS8+ww==");
    EXPECT_EQ(log[1]["headers"]["Content-Type"], "text/plain");
    // After clearLog() the log is empty until the next request arrives.
    s.clearLog();
    EXPECT_TRUE(s.requests().empty());
}

TEST(Standin, EachQueuedFaultHitsItsPathTheGivenNumberOfTimes) {
    StandinProcess s;
    // Each added message comes back as JSON. Its id is used for the download path, and its
    // id_solicitare names the entries of the downloaded archive.
    const auto added = s.addMessages(1);
    const std::string download = "/prod/FCTEL/rest/descarcare?id=" + std::string(added[0]["id"]);
    const std::string index = added[0]["id_solicitare"];
    const auto get = [&](const std::string& target = {}) {
        return call(s, "api", target.empty() ? download : target, {kBearer});
    };
    // Parses an answer body as a zip archive and lists its entry names. This is how the zip faults
    // are checked from the client's side.
    const auto entries = [](const WireAnswer& a) {
        platform::zip::Archive zip(
            {reinterpret_cast<const unsigned char*>(a.body.data()), a.body.size()});
        return zip.entryNames();
    };

    // A delayMs fault alone still gives the normal 200 answer, only after the wait.
    s.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"delayMs", 700}});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get().status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700));

    // drop closes the connection without any answer, so curl reports an error and no status.
    s.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"drop", true}});
    const WireAnswer dropped = get();
    EXPECT_NE(dropped.curlCode, 0);
    EXPECT_EQ(dropped.status, 0);                          // not even a status line
    // The fault's path "/api/timezone" matches the longer target "/api/timezone/Europe/Bucharest",
    // so a fault path need not equal the request path.
    s.fault({{"path", "/api/timezone"}, {"drop", true}});  // also on a plain HTTP role
    EXPECT_NE(call(s, "worldtimeapi", "/api/timezone/Europe/Bucharest").curlCode, 0);

    s.fault({{"path", "/prod/FCTEL/rest/descarcare"},
             {"status", 503},
             {"body", "<p>jos</p>"},
             {"contentType", "text/html"}});
    const WireAnswer down = get();
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.contentType, "text/html");
    EXPECT_EQ(down.body, "<p>jos</p>");

    // An eroare fault answers with a JSON body that puts the given text under "eroare" together
    // with a "titlu" field.
    s.fault({{"path", "/prod/FCTEL/rest/descarcare"},
             {"eroare", "S-au facut deja 10 descarcari de mesaj in cursul zilei"}});
    EXPECT_EQ(
        get().body,
        R"({"eroare":"S-au facut deja 10 descarcari de mesaj in cursul zilei","titlu":"Descarcare mesaj"})");

    // zip "one" gives a single invoice entry named after id_solicitare, and "three" gives three
    // entries.
    s.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"zip", "one"}});
    EXPECT_EQ(entries(get()), (std::vector<std::string>{index + ".xml"}));
    s.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"zip", "three"}});
    EXPECT_EQ(entries(get()).size(), 3u);
    // The corrupt archive keeps the zip content type, so only opening it shows the damage; the
    // Archive constructor or the read is expected to throw.
    s.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"zip", "corrupt"}});
    const WireAnswer corrupt = get();
    EXPECT_EQ(corrupt.contentType, "application/zip");
    EXPECT_ANY_THROW({
        platform::zip::Archive zip(
            {reinterpret_cast<const unsigned char*>(corrupt.body.data()), corrupt.body.size()});
        zip.read(index + ".xml");
    });
    // With the zip faults used up, the normal download holds the invoice and its signature entry.
    EXPECT_EQ(entries(get()),
              (std::vector<std::string>{index + ".xml", "semnatura_" + index + ".xml"}));

    // a changed page count; a fault for one role leaves the other alone; "times"
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string paged =
        "/prod/FCTEL/rest/listaMesajePaginatieFactura?startTime=" + std::to_string(now - 86400000) +
        "&endTime=" + std::to_string(now) + "&cif=41801234&pagina=1";
    // role "cert" limits this fault to the certificate host, and times 2 lets it apply to two
    // requests.
    s.fault({{"path", "/prod/FCTEL/rest/listaMesajePaginatieFactura"},
             {"pages", 7},
             {"role", "cert"},
             {"times", 2}});
    // The api host is untouched by the cert-only fault, which stays queued for the certificate
    // host.
    EXPECT_NE(get(paged).body.find("\"numar_total_pagini\":1,"), std::string::npos);
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(call(s, "cert", paged, {}, "GET", {}, certificate(s, "client-7A3F0002"))
                      .body.find("\"numar_total_pagini\":7,"),
                  std::string::npos);
    // The third certificate request finds the fault used up, and the page count is back to 1.
    EXPECT_NE(call(s, "cert", paged, {}, "GET", {}, certificate(s, "client-7A3F0002"))
                  .body.find("\"numar_total_pagini\":1,"),
              std::string::npos);

    // faults wait their turn in order; a misspelt one is refused at once
    s.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 500}});
    s.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"status", 429}});
    EXPECT_EQ(s.faults().size(), 2u);
    EXPECT_EQ(get().status, 500);
    EXPECT_EQ(get().status, 429);
    EXPECT_TRUE(s.faults().empty());
    EXPECT_THROW(s.fault({{"path", "/prod/FCTEL/rest/descarcare"}, {"delay", 5}}),
                 std::runtime_error);
    // A zip value other than "one", "three" or "corrupt" is refused when queued, not when a
    // request arrives.
    EXPECT_THROW(s.fault({{"path", "/prod"}, {"zip", "two"}}), std::runtime_error);
}

// Every logged request carries a connection id and its position on that connection, so reuse and
// per-connection certificates show up in the log.
TEST(Standin, TheRequestLogShowsWhichConnectionAndCertificateEachRequestCameOn) {
    StandinProcess s;
    {
        // Two handles, each holding its own connection and its own certificate. The requests
        // alternate between them three times, giving six requests over two connections.
        Session first(s, certificate(s, "client-7A3F0001"));
        Session second(s, certificate(s, "client-7A3F0002"));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(first.get(s.url("cert") + kList), 200);
            EXPECT_EQ(second.get(s.url("cert") + kList), 200);
        }
        // Two requests share one api connection. The second sends an unknown token and gets 403 on
        // that same connection.
        Session api(s);
        EXPECT_EQ(api.get(s.url("api") + kList, kBearer), 200);
        EXPECT_EQ(api.get(s.url("api") + kList, "Authorization: Bearer someone-elses"), 403);
    }
    call(s, "api", kList, {kBearer});  // a handle of its own: a new connection
    const auto log = s.requests();
    // 6 certificate requests, 2 requests from the api Session and 1 from call make 9 requests over
    // 4 connections.
    ASSERT_EQ(log.size(), 9u);
    std::map<std::uint64_t, std::vector<json>> byConnection;
    for (const auto& r : log) byConnection[r["connection"].get<std::uint64_t>()].push_back(r);
    ASSERT_EQ(byConnection.size(), 4u);
    std::set<std::string> serials;
    for (const auto& [id, requests] : byConnection) {
        for (size_t i = 0; i < requests.size(); ++i) {
            // connection_request counts from 1 within each connection, and every request on a
            // connection shares its certificate and role.
            EXPECT_EQ(requests[i]["connection_request"], i + 1) << requests[i].dump();
            EXPECT_EQ(requests[i]["client_cert_serial"], requests[0]["client_cert_serial"]);
            EXPECT_EQ(requests[i]["role"], requests[0]["role"]);
        }
        if (requests[0]["role"] == "cert") {
            EXPECT_EQ(requests.size(), 3u);
            serials.insert(requests[0]["client_cert_serial"].get<std::string>());
        }
    }
    EXPECT_EQ(serials, (std::set<std::string>{"7A3F0001", "7A3F0002"}));
    // two tokens rode one connection of the API host, the last call a connection of its own
    EXPECT_EQ(log[6]["connection"], log[7]["connection"]);
    EXPECT_EQ(log[7]["connection_request"], 2);
    EXPECT_EQ(log[7]["headers"]["Authorization"], "Bearer someone-elses");
    EXPECT_NE(log[8]["connection"], log[7]["connection"]);
    EXPECT_EQ(log[8]["connection_request"], 1);
}

// Two processes of two companies with four downloads each keep some twenty connections open at
// once; a client whose connection finds no free thread would wait for another to close.
TEST(Standin, ServesManyKeptConnectionsAtOnce) {
    StandinProcess s;
    std::vector<std::unique_ptr<Session>> open;
    // Every Session stays alive in open until the test ends, so all 24 connections are held
    // together. Any get not served within 3 s fails.
    for (int i = 0; i < 24; ++i) {
        open.push_back(std::make_unique<Session>(s));
        open.back()->timeoutMs(3000);  // well under the 5 s a kept connection idles
        EXPECT_EQ(open.back()->get(s.url("api") + kList, kBearer), 200) << "connection " << i;
    }
}

// Faults can make answers very large, gzip-compressed or stalled part way, and fault() refuses
// settings that make no sense together.
TEST(Standin, OversizedAndStalledAnswersForTheClientsRobustness) {
    StandinProcess s;
    const std::string list = "/prod/FCTEL/rest/listaMesajeFactura";
    // 16 MiB, that is 16,777,216 bytes of inflated body.
    const std::uint64_t big = 16ULL << 20;

    // gzip that weighs a fraction of what it inflates to, and inflates correctly
    s.fault({{"path", list}, {"gzipBytes", big}, {"times", 2}});
    // call asks for no encoding, yet the answer comes gzip-compressed and stays compressed. It
    // must be under big / 500, about 33 KB, and start with the gzip magic bytes.
    const WireAnswer raw = call(s, "api", kList, {kBearer});
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.header("Content-Encoding"), "gzip");
    EXPECT_EQ(raw.contentType, "application/json");
    EXPECT_LT(raw.body.size(), big / 500);
    EXPECT_EQ(raw.body.substr(0, 2), "\x1f\x8b");
    Session inflating(s);
    // With CURLOPT_ACCEPT_ENCODING set, libcurl inflates the body to exactly big bytes of JSON
    // filler.
    EXPECT_EQ(inflating.inflating().get(s.url("api") + kList, kBearer), 200);
    EXPECT_EQ(inflating.code, CURLE_OK);
    EXPECT_EQ(inflating.body.size(), big);
    EXPECT_EQ(inflating.body.substr(0, 12), "{\"filler\":\"a");
    EXPECT_EQ(inflating.body.substr(big - 3), "a\"}");

    // a plain body of a given size, of the content type asked
    s.fault({{"path", list},
             {"bodyBytes", 5000001},
             {"contentType", "application/xml"},
             {"status", 500}});
    const WireAnswer large = call(s, "api", kList, {kBearer});
    EXPECT_EQ(large.status, 500);
    EXPECT_EQ(large.body.size(), 5000001u);
    // header() returns an empty string when the answer has no such header.
    EXPECT_EQ(large.header("Content-Encoding"), "");
    EXPECT_EQ(large.body.substr(0, 8), "<filler>");
    EXPECT_EQ(large.body.substr(large.body.size() - 9), "</filler>");

    // a stall after the first bytes: a client's timeout ends it with just those bytes
    const std::string whole = call(s, "api", kList, {kBearer}).body;
    // The server sends 12 bytes and then waits 4000 ms. The 1500 ms client timeout fires first,
    // leaving only those 12 bytes in body.
    s.fault({{"path", list}, {"stallAfterBytes", 12}, {"delayMs", 4000}});
    Session impatient(s);
    impatient.timeoutMs(1500).get(s.url("api") + kList, kBearer);
    EXPECT_EQ(impatient.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(impatient.body, whole.substr(0, 12));
    // also inside a streamed answer: 100 bytes of the gzip body, then nothing
    s.fault({{"path", list}, {"gzipBytes", 1 << 20}, {"stallAfterBytes", 100}, {"delayMs", 4000}});
    Session stalledGzip(s);
    stalledGzip.timeoutMs(1500).get(s.url("api") + kList, kBearer);
    EXPECT_EQ(stalledGzip.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(stalledGzip.body.size(), 100u);
    EXPECT_EQ(call(s, "api", kList, {kBearer}).body, whole);  // the faults are used up

    // Each of these combinations is refused when queued: a zero gzip size, both body size settings
    // together, a stall with no delay, and a body of 2^40 bytes.
    for (const json& bad : std::vector<json>{{{"path", list}, {"gzipBytes", 0}},
                                             {{"path", list}, {"bodyBytes", 1}, {"gzipBytes", 1}},
                                             {{"path", list}, {"stallAfterBytes", 5}},
                                             {{"path", list}, {"bodyBytes", 1LL << 40}}})
        EXPECT_THROW(s.fault(bad), std::runtime_error) << bad.dump();
}

// Malformed, oversized or deeply nested input to every role must still get an answer other than
// 500. The same process must then go on serving and keep a readable log.
TEST(Standin, NoClientInputBringsItDown) {
    StandinProcess s;
    const std::string deep = std::string(200000, '<') + "a>";  // no recursion may follow this
    // 100000 nested <a> elements, 300000 bytes in all, sent to the upload and validation paths.
    const std::string nested = [] {
        std::string x;
        for (int i = 0; i < 100000; ++i) x += "<a>";
        return x;
    }();
    struct Case {
        std::string role, method, target, body;
    };
    const std::vector<Case> cases = {
        {"api", "GET",
         "/prod/FCTEL/rest/listaMesajeFactura?zile=99999999999999999999999&cif=41801234", ""},
        {"api", "GET",
         "/prod/FCTEL/rest/listaMesajePaginatieFactura?startTime=-1&endTime=1e99&cif=x&pagina=0",
         ""},
        {"api", "GET",
         "/prod/FCTEL/rest/"
         "listaMesajePaginatieFactura?startTime=1&endTime=2&cif=41801234&pagina="
         "99999999999999999999",
         ""},
        {"api", "GET", "/prod/FCTEL/rest/descarcare?id=%00%ff", ""},
        {"api", "GET", "/prod/FCTEL/rest/descarcare", ""},
        {"api", "GET", "/prod/FCTEL/rest/stareMesaj?id_incarcare=", ""},
        {"api", "POST", "/prod/FCTEL/rest/upload?standard=UBL&cif=41801234", nested},
        {"api", "POST", "/prod/FCTEL/rest/upload?standard=UBL&cif=41801234",
         std::string("\xff\xfe\x00<", 4)},
        {"api", "POST", "/prod/ETRANSPORT/ws/v1/upload/ETRANSP/41801234/2", deep},
        {"api", "GET", "/prod/ETRANSPORT/ws/v1/stareMesaj/", ""},
        {"api", "GET", "/prod/ETRANSPORT/ws/v1/lista/abc", ""},
        {"public", "POST", "/prod/FCTEL/rest/validare/FACT1", nested},
        {"public", "POST", "/prod/FCTEL/rest/transformare/FACT1/DA", nested},
        {"public", "POST", "/prod/FCTEL/rest/transformare//DA", "<Invoice/>"},
        {"login", "POST", "/anaf-oauth2/v1/token",
         "grant_type=authorization_code&code=%ZZ&client_id=\xff"},
        {"login", "GET",
         "/anaf-oauth2/v1/authorize?response_type=code&client_id=c&redirect_uri=%00", ""},
        {"contribuabili", "POST", "",
         "[{\"cui\":12345678901234567890123, \"data\":\"2025-02-30\"}]"},
        {"contribuabili", "POST", "", std::string(100, '[')},
        {"timeapi", "GET", "/api/Time/current/zone", ""},
        {"admin", "POST", "/admin/fault", "{\"path\":7}"},
        {"admin", "POST", "/admin/messages", "{\"count\":\"many\"}"},
        {"admin", "POST", "/admin/page-size", "[]"},
    };
    for (const auto& c : cases) {
        // The bearer header goes with every case, so the api role gets past authentication to the
        // input handling being tested.
        const WireAnswer a = call(s, c.role, c.target, {kBearer}, c.method, c.body);
        EXPECT_EQ(a.curlCode, 0) << c.target;
        EXPECT_NE(a.status, 500) << c.target << ": " << a.body.substr(0, 200);
    }
    // A normal request still succeeds after all the hostile ones.
    EXPECT_EQ(call(s, "api", kList, {kBearer}).status, 200);
    EXPECT_NO_THROW(s.requests());  // the log of all that still reads as JSON
}

// The rate limit counts calls from every token, certificate and anonymous client of the ANAF roles
// together, and Retry-After tells how long to wait.
TEST(Standin, TheRateLimitCountsEveryClientTogetherUntilTheWindowFrees) {
    testsupport::StandinOptions options;
    options.rateLimit = "3/60";
    StandinProcess s(options);
    s.addToken("other-token");
    const std::string other = "Authorization: Bearer other-token";
    // The 503 fault answers the first call, yet that call still uses one of the three places.
    s.fault({{"path", "/prod/FCTEL/rest/listaMesajeFactura"}, {"status", 503}, {"role", "api"}});
    EXPECT_EQ(call(s, "api", kList, {kBearer}).status, 503);
    EXPECT_EQ(call(s, "api", kList, {other}).status, 200);
    EXPECT_EQ(call(s, "cert", kList, {}, "GET", {}, certificate(s, "client-7A3F0001")).status, 200);
    const WireAnswer refused = call(s, "api", kList, {kBearer});
    EXPECT_EQ(refused.status, 429);
    EXPECT_NE(refused.body.find("\"errorMessage\":\"Limita de apeluri a fost depasita"),
              std::string::npos);
    // Retry-After is a whole number of seconds within the window, from 1 to 60.
    const int wait = std::stoi(refused.header("Retry-After"));
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 60);
    // The refused request is still logged, with the token it carried.
    EXPECT_EQ(s.lastRequest()["headers"]["Authorization"], "Bearer demo-access-token");

    // one application's budget: another token, another certificate, no client at all are all
    // refused now; a refusal comes before any fault; the time services are not ANAF's
    s.fault({{"path", "/prod/FCTEL/rest/listaMesajeFactura"}, {"status", 500}});
    EXPECT_EQ(call(s, "api", kList, {other}).status, 429);
    // The refused call left the 500 fault queued, so a refusal is decided before faults are
    // applied.
    EXPECT_EQ(s.faults().size(), 1u);
    EXPECT_EQ(call(s, "cert", kList, {}, "GET", {}, certificate(s, "client-7A3F0002")).status, 429);
    EXPECT_EQ(call(s, "public", "/prod/FCTEL/rest/validare/FACT1", {}, "POST", "<a/>").status, 429);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call(s, "worldtimeapi", "/api/timezone/Europe/Bucharest").status, 200);
    const auto counts = s.rateLimit();
    EXPECT_EQ(counts["calls"], 3);
    EXPECT_EQ(counts["seconds"], 60);
    EXPECT_EQ(counts["served"], 3);
    EXPECT_EQ(counts["refused"], 4);

    // a new setting starts from nothing; a window of one second frees again after it
    s.clearFaults();
    // 2 calls per 1 second. A new setting starts its counters from zero.
    s.setRateLimit(2, 1);
    EXPECT_EQ(s.rateLimit()["served"], 0);
    WireAnswer last;
    // Calls until the first 429, at most 10, so the test does not hang if the limit never
    // triggers.
    for (int i = 0; i < 10 && last.status != 429; ++i) last = call(s, "api", kList, {kBearer});
    ASSERT_EQ(last.status, 429);
    EXPECT_EQ(last.header("Retry-After"), "1");
    // 1100 ms is longer than the 1 s window, so the next call is served again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(call(s, "api", kList, {other}).status, 200);
    // A limit of 0 calls means no limit, but calls are still counted as served.
    s.setRateLimit(0, 60);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(call(s, "api", kList, {kBearer}).status, 200);
    EXPECT_EQ(s.rateLimit()["served"], 5);  // counted without a limit too
    // A window of 0 seconds is refused.
    EXPECT_THROW(s.setRateLimit(5, 0), std::runtime_error);
    // reset brings back the limit given at start
    s.reset();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call(s, "api", kList, {kBearer}).status, 200);
    EXPECT_EQ(call(s, "api", kList, {kBearer}).status, 429);
}

// Every role's answer waits the latency, a refusal's too; the admin interface answers at once.
TEST(Standin, EveryAnswerWaitsTheLatencySetAtStartOrThroughTheAdminInterface) {
    using Clock = std::chrono::steady_clock;
    testsupport::StandinOptions options;
    options.latencyMs = 250;
    StandinProcess s(options);
    // Runs send, stores its status through the reference and returns the elapsed milliseconds.
    const auto took = [](const std::function<long()>& send, long& status) {
        const auto start = Clock::now();
        status = send();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    struct Case {
        const char* role;
        const char* method;
        std::string target;
    };
    // The same "<a/>" body is sent to every role; the GET targets ignore it.
    const Case roles[] = {{"api", "GET", kList},
                          {"public", "POST", "/prod/FCTEL/rest/validare/FACT1"},
                          {"timeapi", "GET", "/api/Time/current/zone?timeZone=Europe/Bucharest"},
                          {"worldtimeapi", "GET", "/api/timezone/Europe/Bucharest"}};
    for (const Case& c : roles) {
        long status = 0;
        EXPECT_GE(
            took([&] { return call(s, c.role, c.target, {kBearer}, c.method, "<a/>").status; },
                 status),
            250)
            << c.role;
        EXPECT_EQ(status, 200) << c.role;
    }
    s.setRateLimit(1, 60);
    long status = 0;
    call(s, "api", kList, {kBearer});
    EXPECT_GE(took([&] { return call(s, "api", kList, {kBearer}).status; }, status), 250);
    EXPECT_EQ(status, 429);

    // The admin interface reads back the new latency at once, and later answers from the roles
    // wait 600 ms.
    s.setLatency(600);
    EXPECT_EQ(nlohmann::json::parse(call(s, "admin", "/admin/latency").body)["ms"], 600);
    EXPECT_GE(took([&] { return call(s, "worldtimeapi", "/api/timezone/Europe/Bucharest").status; },
                   status),
              600);
    // A negative latency is refused with 400.
    EXPECT_EQ(call(s, "admin", "/admin/latency", {}, "POST", "{\"ms\":-1}").status, 400);
    s.reset();
    // reset() restores the 250 ms given in the options.
    EXPECT_EQ(nlohmann::json::parse(call(s, "admin", "/admin/latency").body)["ms"], 250);
}

// reset() must undo every change made at runtime: log, faults, added tokens, added messages and
// page size.
TEST(Standin, ResetBringsBackTheStartState) {
    testsupport::StandinOptions options;
    options.pageSize = 10;
    StandinProcess s(options);
    const std::string first = call(s, "api", kList, {kBearer}).body;
    s.addMessages(3);
    s.setPageSize(100);
    s.fault({{"path", "/prod"}, {"status", 500}});
    s.addToken("t2");
    s.reset();
    EXPECT_TRUE(s.requests().empty());
    EXPECT_TRUE(s.faults().empty());
    EXPECT_EQ(call(s, "api", kList, {"Authorization: Bearer t2"}).status, 403);
    // An equal body shows that the three added messages and the page size of 100 are both gone.
    EXPECT_EQ(call(s, "api", kList, {kBearer}).body, first);  // same mailbox, page size 10 again
}
