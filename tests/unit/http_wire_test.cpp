// What goes on the wire, byte for byte, read by a bare socket on loopback: the request line and
// its raw values, headers as given and in their order, form fields, the status text, and how a
// dead server ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <thread>

#include "anaf/anaf_request.h"
#include "platform/http/http_client.h"

namespace {

// One connection: reads the whole request, then writes each step after its pause. A pause ends
// early when the client goes away.
class LoopbackServer {
  public:
    // `pauseMs` is how long to wait before sending `bytes`; zero sends at once without watching
    // the client.
    struct Step {
        int pauseMs;
        std::string bytes;
    };
    // The address is zeroed, so its port is 0 and the kernel picks a free loopback port;
    // getsockname then reads that port back. The serving thread starts last, once the port is
    // known, and accepts exactly one connection.
    explicit LoopbackServer(std::vector<Step> steps) : steps_(std::move(steps)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(listener_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes an `accept` that is still waiting, so `serve` returns with
    // fd < 0 and the join cannot hang. The listener is closed only after the join, so its
    // descriptor cannot be reused while the thread may still use it.
    ~LoopbackServer() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Joining waits until the request has been read and every step sent, so `request_` is
    // complete. The thread is then replaced by one that ends at once, so a second call or the
    // destructor can still join it. Call this only after the client's call has returned.
    std::string request() {
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

    // Content-Length marks where the body ends, and Connection: close tells the client not to
    // reuse the connection.
    static std::string answer(const std::string& statusLine, const std::string& contentType,
                              const std::string& body) {
        return statusLine + "\r\nContent-Type: " + contentType +
               "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

  private:
    // Reads until the blank line after the headers and then the number of body bytes given by
    // Content-Length. For example, if the blank line starts at index 100 and Content-Length is 5,
    // reading stops at 100 + 4 + 5 = 109 bytes. The header is matched case-sensitively, first
    // occurrence only, and its absence means no body.
    void serve() {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        char buf[4096];
        while (true) {
            const auto end = request_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto cl = request_.find("Content-Length: ");
                // 16 is the length of "Content-Length: "; stoul stops at the "\r" after the
                // digits.
                const size_t body =
                    cl == std::string::npos ? 0 : std::stoul(request_.substr(cl + 16));
                if (request_.size() >= end + 4 + body) break;
            }
            const auto n = recv(fd, buf, sizeof buf, 0);
            // If the client closes or recv fails, reading ends with whatever has arrived so far.
            if (n <= 0) break;
            request_.append(buf, static_cast<size_t>(n));
        }
        for (const auto& step : steps_) {
            pollfd p{fd, POLLIN, 0};
            // During a pause, the socket becomes readable when the client sends more data or
            // closes the connection. In either case the server stops writing, so an abandoned
            // stall ends at once instead of after the full pause.
            if (step.pauseMs && poll(&p, 1, step.pauseMs) > 0) break;  // the client left
            // MSG_NOSIGNAL makes a write to a closed connection fail with an error rather than
            // raise SIGPIPE and kill the test process.
            send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        }
        close(fd);
    }

    std::vector<Step> steps_;
    int listener_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

// The head includes the request line, the headers and the blank line that ends them.
std::string requestHead(const std::string& request) {
    return request.substr(0, request.find("\r\n\r\n") + 4);
}
std::string requestBody(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

// A complete 200 answer whose body is "{}", shared by tests that only inspect what was sent.
const std::string kOk = LoopbackServer::answer("HTTP/1.1 200 OK", "application/json", "{}");

}  // namespace

// Values go out as they are, except what would break the request line or change what the
// server reads: blanks and control characters, bytes outside ASCII, and " # % & + < > \ ^ ` { | }.
TEST(HttpWire, ParameterValuesStayRawUnlessTheyWouldBreakTheRequest) {
    // Each pair maps a value to the bytes expected on the wire. For example, in "a&b=c" only '&'
    // is escaped, giving "a%26b=c". A non-ASCII letter goes out as its UTF-8 bytes, each escaped
    // with upper-case hex.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"41801234", "41801234"},
        {"1709244000000", "1709244000000"},
        {"https://127.0.0.1:8443/callback?x=1", "https://127.0.0.1:8443/callback?x=1"},
        {"eyJhbGciOi.eyJzdWIi-_.c2ln~", "eyJhbGciOi.eyJzdWIi-_.c2ln~"},
        {"a=b,c;d:e@f!g*h'(i)$j", "a=b,c;d:e@f!g*h'(i)$j"},
        {"Test Hello App!", "Test%20Hello%20App!"},
        {"a&b=c", "a%26b=c"},
        {"a+b", "a%2Bb"},
        {"50%", "50%25"},
        {"x#y", "x%23y"},
        {"line\r\nX-Injected: 1", "line%0D%0AX-Injected:%201"},
        {"tab\tdel\x7f", "tab%09del%7F"},
        {"ș", "%C8%99"},
        {"<\"\\^`{|}>", "%3C%22%5C%5E%60%7B%7C%7D%3E"},
    };
    for (const auto& [value, wire] : cases)
        EXPECT_EQ(platform::http::encodeUnsafe(value), wire) << value;
}

TEST(HttpWire, RestGetCarriesItsQueryAcceptAndBearerExactly) {
    LoopbackServer server(
        {{0, LoopbackServer::answer("HTTP/1.1 429 Too Many Requests",
                                    "application/json; charset=utf-8", R"({"eroare":"limita"})")}});
    // an empty token: "Bearer " with its blank
    auto request =
        anaf::RestRequest::get(server.url() + "/", "/prod/FCTEL/rest/listaMesajePaginatieFactura")
            .params({{"startTime", "1709244000000"}, {"cif", "41801234"}, {"pagina", "1"}})
            .bearer("")
            .accept("application/json")
            .build();
    // odd characters, '%' included, go in a header as they are
    request.headers.emplace_back("X-Odd", "a b\"c%2F+;ș");
    const auto response = platform::http::perform(request);
    // perform has already returned, and the server closed the connection after answering, so the
    // join inside request() does not block.
    const std::string head = requestHead(server.request());
    // rfind with position 0 succeeds only at the start, so this checks the request line as a
    // prefix of the head.
    EXPECT_EQ(
        head.rfind(
            "GET /prod/FCTEL/rest/listaMesajePaginatieFactura?startTime=1709244000000&cif=41801234&"
            "pagina=1 HTTP/1.1\r\n",
            0),
        0u)
        << head;
    EXPECT_NE(head.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Odd: a b\"c%2F+;ș\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: application/json\r\n"), std::string::npos) << head;
    // Headers keep the order in which the builder received them: the bearer was set before accept.
    EXPECT_LT(head.find("\r\nAuthorization: "), head.find("\r\nAccept: ")) << head;
    // the server's reason phrase, the media type without its parameters, the raw content
    EXPECT_EQ(response.statusCode, 429);
    // The reason phrase is taken from the server's status line.
    EXPECT_EQ(response.statusText, "Too Many Requests");
    // The media-type parameter "; charset=utf-8" is dropped from contentType, while the body is
    // kept unchanged.
    EXPECT_EQ(response.contentType, "application/json");
    EXPECT_EQ(response.body, R"({"eroare":"limita"})");
}

// Without a body, the parameters become a form-encoded body; with a body, they stay in the query
// string.
TEST(HttpWire, PostWithoutBodySendsFormFieldsAndWithBodyKeepsTheQuery) {
    {
        LoopbackServer server({{0, kOk}});
        platform::http::perform(anaf::RestRequest::post(server.url(), "/anaf-oauth2/v1/token")
                                    .params({{"response_type", "token"},
                                             {"client_id", "c1"},
                                             {"client_secret", "s+/="},
                                             {"redirect_uri", "https://cb.example/x"},
                                             {"grant_type", "refresh_token"}})
                                    .build());
        const std::string request = server.request();
        EXPECT_EQ(request.rfind("POST /anaf-oauth2/v1/token HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
                  std::string::npos);
        // In the form body, '+' in the secret is escaped as %2B, while '/', '=' and ':' go out
        // raw.
        EXPECT_EQ(requestBody(request),
                  "response_type=token&client_id=c1&client_secret=s%2B/=&"
                  "redirect_uri=https://cb.example/x&grant_type=refresh_token");
    }
    {
        LoopbackServer server({{0, kOk}});
        // The relative path "upload" is joined to the base path with one '/', as the request line
        // below shows.
        platform::http::perform(anaf::RestRequest::post(server.url() + "/prod/FCTEL/rest", "upload")
                                    .params({{"standard", "UBL"}, {"cif", "41801234"}})
                                    .bearer("t")
                                    .body("<Invoice>ș</Invoice>", "application/xml")
                                    .build());
        const std::string request = server.request();
        EXPECT_EQ(
            request.rfind("POST /prod/FCTEL/rest/upload?standard=UBL&cif=41801234 HTTP/1.1\r\n", 0),
            0u)
            << request;
        // The builder adds "; charset=UTF-8" to the given body type.
        EXPECT_NE(request.find("\r\nContent-Type: application/xml; charset=UTF-8\r\n"),
                  std::string::npos);
        // The bearer header goes out before the body's Content-Type.
        EXPECT_LT(request.find("\r\nAuthorization: Bearer t\r\n"),
                  request.find("\r\nContent-Type: "));
        EXPECT_EQ(requestBody(request), "<Invoice>ș</Invoice>");
    }
}

// The plain client: the address as given, an empty user agent, the body's type exactly as given.
TEST(HttpWire, PlainPostSendsTheAddressAsGivenAndItsOwnContentType) {
    LoopbackServer server({{0, kOk}});
    // plainPost sends the given address and query unchanged and uses the content type without
    // adding a charset.
    platform::http::perform(anaf::plainPost(server.url() + "/prod/FCTEL/rest/validare/FACT1?x=1",
                                            "<Invoice>ș</Invoice>", "text/plain"));
    const std::string request = server.request();
    EXPECT_EQ(request.rfind("POST /prod/FCTEL/rest/validare/FACT1?x=1 HTTP/1.1\r\n", 0), 0u)
        << request;
    EXPECT_NE(request.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << request;
    // The User-Agent header is present, with nothing after its colon.
    EXPECT_NE(request.find("\r\nUser-Agent:\r\n"), std::string::npos) << request;
    EXPECT_EQ(requestBody(request), "<Invoice>ș</Invoice>");
}

// Nothing passes from one request to the next: the bearer or the accepted type of an earlier call
// never goes out with a later one.
TEST(HttpWire, ARequestCarriesOnlyWhatItWasBuiltWith) {
    LoopbackServer first({{0, kOk}});
    platform::http::perform(anaf::RestRequest::get(first.url(), "/a")
                                .params({{"id", "1"}})
                                .bearer("t")
                                .accept("application/xml")
                                .build());
    // Waiting here ends the first exchange completely before the second request is built and sent.
    first.request();

    LoopbackServer second({{0, kOk}});
    platform::http::perform(anaf::RestRequest::get(second.url(), "/a").build());
    const std::string head = requestHead(second.request());
    EXPECT_EQ(head.rfind("GET /a HTTP/1.1\r\n", 0), 0u) << head;
    // Neither the first call's bearer nor its accepted type appears in the second request.
    EXPECT_EQ(head.find("Authorization"), std::string::npos);
    EXPECT_EQ(head.find("application/xml"), std::string::npos);
}

// The stall limit as the environment sets it; a value that is not a whole number of seconds,
// at least 1, leaves the default.
TEST(HttpWire, StalledServerIsAbandonedWithATextNamingOnlyTheServer) {
    // A whole number of at least 1 is taken as given; zero, negatives, trailing letters, other
    // text and an empty value all give the default of 120.
    const std::vector<std::pair<const char*, long>> values = {
        {"45", 45}, {"1", 1}, {"0", 120}, {"-3", 120}, {"12s", 120}, {"abc", 120}, {"", 120}};
    for (const auto& [text, seconds] : values) {
        setenv("TARVELO_HTTP_STALL_SECONDS", text, 1);
        EXPECT_EQ(platform::http::defaultTransportSettings().stallSeconds, seconds) << text;
    }

    // takes the request, then says nothing
    LoopbackServer server({{30000, kOk}});
    platform::http::Request request;
    request.url = server.url() + "/prod/FCTEL/rest/descarcare?id=secret-value";
    // Set to 1 so the expected text below reads "1 secunde".
    setenv("TARVELO_HTTP_STALL_SECONDS", "1", 1);
    try {
        platform::http::perform(request);
        ADD_FAILURE() << "a stalled transfer did not end";
    } catch (const platform::http::Error& e) {
        // The exact equality proves the text names only the server address, so the path and the
        // query value "secret-value" never appear in it.
        EXPECT_EQ(std::string(e.what()),
                  "Serverul " + server.url() +
                      " nu mai raspunde: nu s-a primit nimic timp de 1 secunde, cererea a "
                      "fost abandonata.");
    }
    unsetenv("TARVELO_HTTP_STALL_SECONDS");
}

TEST(HttpWire, RefusedConnectionNamesTheServer) {
    std::string address;
    {
        // With no steps, this server's destructor frees the port at the end of this block, so a
        // later connection to `address` is refused.
        LoopbackServer closed({});
        address = closed.url();
    }  // nobody listens there any more
    platform::http::Request request;
    request.url = address + "/x?token=secret-value";
    try {
        platform::http::perform(request);
        ADD_FAILURE() << "no error";
    } catch (const platform::http::Error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Nu se poate face conexiunea cu serverul " + address + ": ", 0), 0u)
            << text;
        // The query's secret value must not leak into the error text.
        EXPECT_EQ(text.find("secret-value"), std::string::npos) << text;
    }
}

// An extra CA file that cannot be used ends the request with a text naming the file.
TEST(HttpWire, UnusableCaFileIsNamedInTheError) {
    const std::string notPem = testing::TempDir() + "tarvelo-not-a-ca.pem";
    std::ofstream(notPem) << "not a certificate\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {testing::TempDir() + "tarvelo-missing/ca.pem", "No such file or directory"},
        {notPem, "nu contine certificate in format PEM"}};
    for (const auto& [file, why] : cases) {
        // This server is never expected to answer; the only error expected is the one about the CA
        // file.
        LoopbackServer server({});
        platform::http::Request request;
        // Replaces the leading "http" with "https" so the request goes over TLS and the extra CA
        // file is used.
        request.url = "https" + server.url().substr(4) + "/x";
        platform::http::TransportSettings settings;
        settings.extraCaFile = file;
        try {
            platform::http::perform(request, settings);
            ADD_FAILURE() << "no error for " << file;
        } catch (const platform::http::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Fisierul de certificate CA " + file + " nu poate fi folosit: " + why);
        }
    }
    // Removes the non-PEM file created at the start of the test.
    std::remove(notPem.c_str());
}

namespace {

// `size` zero bytes as one gzip member: about a thousandth of their size.
std::string gzipOfZeros(size_t size) {
    // Window bits of 15 + 16 make zlib write a gzip header and trailer instead of a zlib wrapper;
    // memory level 9 is zlib's largest.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
              Z_OK);
    // One mebibyte of zeros is reused as the input for every piece.
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    size_t left = size;
    // Each pass feeds up to 1 MiB and passes Z_FINISH on the last piece. With size 0, one pass
    // feeds nothing and finishes, giving an empty gzip member.
    do {
        const size_t piece = std::min(left, zeros.size());
        left -= piece;
        // zlib's input pointer is not const, but deflate only reads from it.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(piece);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    } while (left > 0);
    deflateEnd(&z);
    return out;
}

// The Content-Encoding header is sent only when `encoding` is not empty; Content-Length counts the
// bytes as sent, before any decoding.
std::string answerWithBody(const std::string& encoding, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n" +
           (encoding.empty() ? std::string() : "Content-Encoding: " + encoding + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// ru_maxrss is the peak resident set size so far, in kilobytes on Linux. It never goes down, so
// only a rise can be measured.
long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// Every answer is bounded after decoding: a gzip body of a quarter megabyte that inflates to 256
// MiB ends the call at the bound, naming it, without inflating the rest; a plain body is held to
// the same bound; the next call goes on as usual.
TEST(HttpWire, AnswerPastTheBoundEndsTheCallWithoutReadingOn) {
    const size_t bound = size_t{1} << 20;
    platform::http::TransportSettings settings;
    settings.maxAnswerBytes = bound;
    // 256 MiB of zeros compress to less than 1 MiB, so only the decoded size can exceed the bound.
    const std::string bomb = gzipOfZeros(size_t{256} << 20);
    ASSERT_LT(bomb.size(), size_t{1} << 20);
    // The peak is taken before any case runs, so the check below measures only what the calls
    // themselves added.
    const long peakBefore = peakMemoryKiB();

    struct Case {
        const char* what;
        std::string answer;
        size_t bodySize;  // 0: refused
    };
    // The bound is inclusive: exactly 1 MiB is accepted, plain or gzip, while one byte more, or
    // the bomb, is refused.
    const std::vector<Case> cases = {
        {"gzip bomb", answerWithBody("gzip", bomb), 0},
        {"plain, one byte past the bound", answerWithBody("", std::string(bound + 1, 'x')), 0},
        {"plain, exactly the bound", answerWithBody("", std::string(bound, 'x')), bound},
        {"gzip inflating to exactly the bound", answerWithBody("gzip", gzipOfZeros(bound)), bound},
    };
    for (const auto& c : cases) {
        LoopbackServer server({{0, c.answer}});
        platform::http::Request request;
        request.url = server.url() + "/prod/FCTEL/rest/descarcare?id=3000000001";
        try {
            // A refused case that returns fails here, because its expected size is 0 while its
            // body is not empty.
            const auto response = platform::http::perform(request, settings);
            EXPECT_EQ(response.body.size(), c.bodySize) << c.what;
        } catch (const platform::http::Error& e) {
            // Only cases marked as refused may throw, and the text must name the server and the 1
            // MiB bound.
            EXPECT_EQ(c.bodySize, 0u) << c.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()),
                      "Raspunsul serverului " + server.url() +
                          " depaseste limita de 1 MiB (dupa decomprimare), cererea a fost "
                          "abandonata.")
                << c.what;
        }
    }
    // what was inflated stayed near the bound: far below the bomb's 256 MiB
    EXPECT_LT(peakMemoryKiB() - peakBefore, 64 * 1024);

    // After the refusals, a new call with the same settings still succeeds.
    LoopbackServer next({{0, kOk}});
    platform::http::Request request;
    request.url = next.url() + "/x";
    EXPECT_EQ(platform::http::perform(request, settings).body, "{}");
}
