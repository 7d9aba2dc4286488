// Kept connections over real HTTPS: which connection and TLS session each request rides on, and
// which client certificate the server sees, as the chooser's answer changes from call to call.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/certs/cert_store.h"
#include "platform/http/http_client.h"
#include "support/standin_process.h"

namespace {

const std::string kCerts = TARVELO_TEST_CERTS_DIR;

// An HTTPS server of the test CA on loopback. For every request it notes the connection it came
// on (the client's port), whether the connection's TLS session was a resumed one, and the serial
// of the client certificate presented. `requireCertificate`: like ANAF's certificate host, no
// certificate of the test CA, no TLS session.
class TlsServer {
  public:
    struct Seen {
        int connection;
        bool resumed;
        std::string serial;
    };

    TlsServer(bool requireCertificate, int requestsPerConnection)
        : server_([requireCertificate](SSL_CTX& ctx) {
              SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
              if (SSL_CTX_use_certificate_chain_file(&ctx, (kCerts + "/server.pem").c_str()) != 1 ||
                  SSL_CTX_use_PrivateKey_file(&ctx, (kCerts + "/server.key").c_str(),
                                              SSL_FILETYPE_PEM) != 1)
                  return false;
              if (requireCertificate) {
                  if (SSL_CTX_load_verify_locations(&ctx, (kCerts + "/ca.pem").c_str(), nullptr) !=
                      1)
                      return false;
                  SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                                     nullptr);
              }
              static const unsigned char context[] = "http-reuse-test";
              SSL_CTX_set_session_id_context(&ctx, context, sizeof context - 1);
              SSL_CTX_set_options(&ctx, SSL_OP_NO_TICKET);
              return true;
          }) {
        server_.set_keep_alive_max_count(requestsPerConnection);
        server_.set_keep_alive_timeout(60);
        server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            Seen seen{req.remote_port, req.ssl && SSL_session_reused(req.ssl) == 1, ""};
            if (const X509* cert = req.ssl ? SSL_get0_peer_certificate(req.ssl) : nullptr) {
                BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
                char* hex = BN_bn2hex(bn);
                seen.serial = hex;
                OPENSSL_free(hex);
                BN_free(bn);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(seen);
            res.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TlsServer() {
        platform::http::forgetConnections();  // else the server waits for them to time out
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    size_t connections() {
        std::set<int> ports;
        for (const auto& s : seen()) ports.insert(s.connection);
        return ports.size();
    }

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

platform::http::TransportSettings trustingTheTestCa() {
    platform::http::TransportSettings settings;
    settings.extraCaFile = kCerts + "/ca.pem";
    return settings;
}

// Presents the certificate of the test store whose serial is `chosen`; none when it is empty;
// raises when it is "raise". Counts its calls.
struct StoreChooser {
    std::string chosen;
    int calls = 0;
    platform::http::CertificateChooser chooser() {
        return [this](X509** cert, EVP_PKEY** key) {
            ++calls;
            if (chosen == "raise") throw std::runtime_error("Nu exista nici un certificat valid");
            if (chosen.empty()) return false;
            for (const auto& c : platform::certs::loadCandidates(kCerts + "/store", "")) {
                if (c.serialNumber != chosen) continue;
                X509_up_ref(c.certificate.get());
                EVP_PKEY_up_ref(c.key.get());
                *cert = c.certificate.get();
                *key = c.key.get();
                return true;
            }
            throw std::runtime_error("no certificate " + chosen + " in the test store");
        };
    }
};

int get(const std::string& url, const platform::http::CertificateChooser& chooser,
        const platform::http::TransportSettings& settings = trustingTheTestCa()) {
    platform::http::Request request;
    request.url = url;
    request.chooser = chooser;
    return platform::http::perform(request, settings).statusCode;
}

}  // namespace

// A server that never asks for a certificate (the OAuth host): every request rides on one
// connection and the chooser never runs, as a user of OAuth may have no certificate at all.
TEST(HttpConnectionReuse, ServerWithoutCertificateRequestKeepsOneConnection) {
    TlsServer server(false, 1000);
    StoreChooser choice{"raise"};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(get(server.url(), choice.chooser()), 200);
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(choice.calls, 0);

    // a kept connection is no way round the trust: without the test CA the server is refused
    platform::http::TransportSettings untrusting;
    try {
        get(server.url(), choice.chooser(), untrusting);
        ADD_FAILURE() << "a kept connection carried a request the trust settings refuse";
    } catch (const platform::http::Error& e) {
        EXPECT_NE(std::string(e.what()).find("nu este de incredere"), std::string::npos)
            << e.what();
    }

    // switched off, each request makes a connection of its own
    auto fresh = trustingTheTestCa();
    fresh.reuseConnections = false;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(get(server.url(), choice.chooser(), fresh), 200);
    EXPECT_EQ(server.connections(), 4u);
    EXPECT_EQ(server.seen().size(), 8u);
}

// A server that requires a certificate: the choice runs for every request; a request rides on a
// kept connection only when the choice is the certificate that connection presented; another
// choice gets a connection of its own, and the server sees the new serial. No certificate, or a
// choice that raises, never rides on an old connection.
TEST(HttpConnectionReuse, CertificateServerSeesEveryRequestsOwnChoice) {
    TlsServer server(true, 1000);
    StoreChooser choice{"7A3F0001"};
    auto request = [&] { return get(server.url(), choice.chooser()); };

    for (int i = 0; i < 3; ++i) ASSERT_EQ(request(), 200);
    choice.chosen = "7A3F0002";
    for (int i = 0; i < 2; ++i) ASSERT_EQ(request(), 200);
    choice.chosen = "7A3F0001";
    ASSERT_EQ(request(), 200);
    EXPECT_EQ(choice.calls, 6);

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 6u);
    const std::vector<std::string> serials = {"7A3F0001", "7A3F0001", "7A3F0001",
                                              "7A3F0002", "7A3F0002", "7A3F0001"};
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].serial, serials[i]) << i;
    // the second request may need its own connection (the first one chose during the
    // handshake); from then on each certificate keeps its connection
    EXPECT_EQ(seen[2].connection, seen[1].connection);
    for (size_t i = 0; i < 3; ++i) EXPECT_NE(seen[3].connection, seen[i].connection) << i;
    EXPECT_EQ(seen[4].connection, seen[3].connection);
    EXPECT_EQ(seen[5].connection, seen[2].connection);

    // no certificate: a connection of its own, which the server refuses
    choice.chosen.clear();
    EXPECT_THROW(request(), platform::http::Error);
    // a choice that raises: its own error, and nothing reaches the server
    choice.chosen = "raise";
    try {
        request();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Nu exista nici un certificat valid");
    }
    EXPECT_EQ(choice.calls, 8);
    EXPECT_EQ(server.seen().size(), 6u);
}

// When the server closes each connection after one request, the next connection resumes the TLS
// session, but only one made with the certificate chosen now: a new choice takes a full
// handshake, and the server sees the new serial also on resumed sessions.
TEST(HttpConnectionReuse, TlsSessionsAreResumedOnlyForTheSameCertificate) {
    {
        TlsServer server(false, 1);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(get(server.url(), {}), 200);
        const auto seen = server.seen();
        ASSERT_EQ(server.connections(), 3u);
        EXPECT_FALSE(seen[0].resumed);
        EXPECT_TRUE(seen[1].resumed);
        EXPECT_TRUE(seen[2].resumed);
    }
    TlsServer server(true, 1);
    StoreChooser choice{"7A3F0001"};
    auto request = [&] { return get(server.url(), choice.chooser()); };
    for (int i = 0; i < 3; ++i) ASSERT_EQ(request(), 200);
    choice.chosen = "7A3F0002";
    for (int i = 0; i < 2; ++i) ASSERT_EQ(request(), 200);
    choice.chosen = "7A3F0001";
    ASSERT_EQ(request(), 200);

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(server.connections(), 6u);
    const std::vector<std::string> serials = {"7A3F0001", "7A3F0001", "7A3F0001",
                                              "7A3F0002", "7A3F0002", "7A3F0001"};
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].serial, serials[i]) << i;
    EXPECT_TRUE(seen[2].resumed);
    EXPECT_FALSE(seen[3].resumed);
    EXPECT_TRUE(seen[4].resumed);
    EXPECT_TRUE(seen[5].resumed);
}

// The stand-in drops a kept connection without an answer: a GET is sent once more on a new
// connection and gets its answer; an upload is never sent twice (the server may have filed it
// before the connection went), the call fails instead.
TEST(HttpConnectionReuse, OnlyAGetIsSentAgainWhenAKeptConnectionDies) {
    testsupport::StandinProcess standin;
    auto call = [&](const std::string& method, const std::string& target) {
        platform::http::Request request;
        request.method = method;
        request.url = standin.url("api") + target;
        request.headers = {{"Authorization", "Bearer demo-access-token"}};
        if (method == "POST") {
            request.headers.emplace_back("Content-Type", "application/xml");
            request.body = "<Invoice/>";
            request.hasBody = true;
        }
        return platform::http::perform(request, trustingTheTestCa()).statusCode;
    };
    const std::string list = "/prod/FCTEL/rest/listaMesajeFactura?zile=1&cif=41801234";
    ASSERT_EQ(call("GET", list), 200);
    standin.fault({{"path", "/prod/FCTEL/rest/listaMesajeFactura"}, {"drop", true}});
    EXPECT_EQ(call("GET", list), 200);
    EXPECT_EQ(standin.requests().size(), 3u);

    standin.clearLog();
    standin.fault({{"path", "/prod/FCTEL/rest/upload"}, {"drop", true}});
    EXPECT_THROW(call("POST", "/prod/FCTEL/rest/upload?standard=UBL&cif=41801234"),
                 platform::http::Error);
    EXPECT_EQ(standin.requests().size(), 1u);
    platform::http::forgetConnections();
}
