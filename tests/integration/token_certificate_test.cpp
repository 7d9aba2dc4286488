// The client certificate on a PKCS#11 token (a real SoftHSM2 token made for each test) over real
// HTTPS against the stand-in's certificate host: the handshake signs on the token, and every
// fault of a token ends the request, or the run, with its own line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "anaf/anaf_request.h"
#include "platform/certs/token_store.h"
#include "platform/http/http_client.h"
#include "support/retrieval_fixture.h"
#include "support/soft_token.h"
#include "support/test_helpers.h"

using testsupport::RetrievalFixture;
using testsupport::SoftToken;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

using testsupport::makeTokenCertificate;
using testsupport::scratchFolder;
using TokenSetup = testsupport::TokenOnlyStore;
constexpr const char* kPin = testsupport::TokenOnlyStore::kPin;

// One list request to the certificate host as the client sends it; answers the serial that the
// server saw, or the error's text (with no request having reached the server).
std::string presented(RetrievalFixture& f) {
    f.standin.clearLog();
    try {
        const auto reply = f.anaf->GetListaMesaje("prod", "1", "41801234");
        EXPECT_EQ(reply.statusCode, 200);
        const auto log = f.standin.requests();
        return log.empty() ? "(no request)" : std::string(log.back()["client_cert_serial"]);
    } catch (const std::exception& e) {
        EXPECT_TRUE(f.standin.requests().empty()) << "a request went out: " << e.what();
        return e.what();
    }
}

// A certificate of the test authority with its key on the token, as ID 01, registered in
// digital_certif; answers the scratch folder that holds its file, for the test to remove.
std::string registeredOnToken(RetrievalFixture& f, TokenSetup& s, const std::string& folder,
                              const std::string& serial) {
    const std::string certs = scratchFolder(folder);
    s.token.load(makeTokenCertificate(certs, "pe-token", serial), "01");
    f.db.erp.exec("INSERT INTO digital_certif (serial_no) VALUES ($1)",
                  {platform::pg::Value(serial)});
    return certs;
}

}  // namespace

TEST(TokenCertificate, HandshakeSignsOnTheTokenAndTheKeyNeverLeavesIt) {
    SKIP_WITHOUT_SOFTHSM();
    RetrievalFixture f;
    TokenSetup s;
    const std::string certs = scratchFolder("token-certs");
    s.token.load(makeTokenCertificate(certs, "pe-token", "5A0C0001"), "01");
    s.token.load(makeTokenCertificate(certs, "pe-token-neinregistrat", "5A0C0002"), "02");
    makeTokenCertificate(s.folder, "in-folder", "5A0C0003");
    f.db.erp.exec("INSERT INTO digital_certif (serial_no) VALUES ('5A0C0001'), ('5A0C0003')");

    // the folder's come first; with it gone the token's registered one is presented
    EXPECT_EQ(presented(f), "5A0C0003");
    fs::remove(s.folder + "/in-folder.pem");
    EXPECT_EQ(presented(f), "5A0C0001");
    EXPECT_EQ(f.anaf->lastCertificateSerial(), "5A0C0001");
    // a second request rides on the same login
    EXPECT_EQ(presented(f), "5A0C0001");

    // the key is sensitive and not extractable: the token never hands it out
    const std::string objects = s.token.objects();
    EXPECT_NE(objects.find("sensitive"), std::string::npos) << objects;
    EXPECT_EQ(objects.find("extractable"), std::string::npos) << objects;
    fs::remove_all(certs);
}

// OpenSC's spy module sits between the client and SoftHSM2 and writes down every call: the
// handshake asks the token for an RSA-PSS signature, not for the raw RSA that many cards refuse.
TEST(TokenCertificate, HandshakeAsksTheTokenForAnRsaPssSignature) {
    SKIP_WITHOUT_SOFTHSM();
    const std::string spy = "/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so";
    if (!fs::exists(spy)) GTEST_SKIP() << "OpenSC's pkcs11-spy.so is not installed";
    RetrievalFixture f;
    TokenSetup s;
    const std::string certs = registeredOnToken(f, s, "token-spy-certs", "5A0C0061");
    const std::string calls = certs + "/calls.log";
    setenv("PKCS11SPY", SoftToken::module().c_str(), 1);
    setenv("PKCS11SPY_OUTPUT", calls.c_str(), 1);
    setenv("TARVELO_PKCS11_MODULE", spy.c_str(), 1);
    EXPECT_EQ(presented(f), "5A0C0061");
    platform::http::forgetConnections();
    platform::certs::forgetTokens();
    unsetenv("PKCS11SPY");
    unsetenv("PKCS11SPY_OUTPUT");
    std::ifstream in(calls);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("CKM_RSA_PKCS_PSS"), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find("CKM_RSA_X_509"), std::string::npos);
    fs::remove_all(certs);
}

TEST(TokenCertificate, PinFaultsAreRefusedOnceAndNeverRetried) {
    SKIP_WITHOUT_SOFTHSM();
    RetrievalFixture f;
    TokenSetup s;
    const std::string certs = registeredOnToken(f, s, "token-pin-certs", "5A0C0011");
    const std::string pinFile = certs + "/pin";
    std::ofstream(pinFile) << kPin << "\n";

    struct Case {
        const char* name;
        const char* pin;         // TARVELO_PKCS11_PIN, nullptr: unset
        mode_t pinFileMode;      // 0: TARVELO_PKCS11_PIN_FILE unset
        unsigned long pinFlags;  // what the token says of its PIN, added before the case
        const char* expected;    // the start of the line; nullptr: the token's serial presented
    };
    const unsigned long finalTry = 0x20000;  // CKF_USER_PIN_FINAL_TRY
    const Case cases[] = {
        // SoftHSM2 says "count low" after a wrong PIN
        {"wrong PIN", "999999", 0, 0,
         "PIN gresit pentru tokenul \"Token Contabil\": au mai ramas putine incercari pana la "
         "blocarea tokenului. PIN-ul nu a fost incercat din nou."},
        {"wrong PIN on the last try", "999999", 0, finalTry,
         "PIN gresit pentru tokenul \"Token Contabil\": a mai ramas o singura incercare pana la "
         "blocarea tokenului. PIN-ul nu a fost incercat din nou."},
        {"no PIN given", nullptr, 0, 0, "Tokenul \"Token Contabil\" cere PIN-ul"},
        {"PIN file others may read", nullptr, 0644, 0, "Fisierul cu PIN-ul tokenului"},
        {"PIN file of the owner only", nullptr, 0600, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::http::forgetConnections();
        platform::certs::forgetTokens();
        if (c.pinFlags) s.token.addPinFlags(c.pinFlags);
        if (c.pin)
            setenv("TARVELO_PKCS11_PIN", c.pin, 1);
        else
            unsetenv("TARVELO_PKCS11_PIN");
        if (c.pinFileMode) {
            chmod(pinFile.c_str(), c.pinFileMode);
            setenv("TARVELO_PKCS11_PIN_FILE", pinFile.c_str(), 1);
        } else {
            unsetenv("TARVELO_PKCS11_PIN_FILE");
        }
        const std::string first = presented(f);
        if (!c.expected) {
            EXPECT_EQ(first, "5A0C0011");
            continue;
        }
        EXPECT_EQ(first.rfind(c.expected, 0), 0u) << first;
        EXPECT_EQ(first.find(kPin), std::string::npos);
        if (c.pin) {
            EXPECT_EQ(first.find(c.pin), std::string::npos);
        }
        // The right PIN now in place: a refused PIN is not tried again within the process, so
        // the token counts no second wrong PIN.
        setenv("TARVELO_PKCS11_PIN", kPin, 1);
        const std::string second = presented(f);
        if (c.pin)
            EXPECT_EQ(second, first);
        else
            EXPECT_EQ(second, "5A0C0011");
    }
    fs::remove_all(certs);
}

// Pulled out between two requests, then plugged in again while the program runs: the next
// connection signs on it again (its PIN asked again), with no restart.
TEST(TokenCertificate, TokenRemovedFailsTheNextRequestAndIsUsedAgainOncePluggedBack) {
    SKIP_WITHOUT_SOFTHSM();
    RetrievalFixture f;
    TokenSetup s;
    const std::string certs = registeredOnToken(f, s, "token-gone-certs", "5A0C0021");
    int asked = 0;
    platform::certs::setPinSource(
        [&](const platform::certs::PinRequest&) {
            ++asked;
            return std::optional<std::string>(kPin);
        },
        false);
    EXPECT_EQ(presented(f), "5A0C0021");
    s.token.remove();
    // the kept connection would still carry the request: the token is asked first
    EXPECT_EQ(presented(f), "Tokenul \"Token Contabil\" nu mai este conectat");
    EXPECT_EQ(presented(f), "Tokenul \"Token Contabil\" nu mai este conectat");
    s.token.plugBack();
    platform::http::forgetConnections();  // the kept one idled out meanwhile
    EXPECT_EQ(presented(f), "5A0C0021");
    EXPECT_EQ(presented(f), "5A0C0021");
    EXPECT_EQ(asked, 2) << "once, and once more after it came back";
    platform::certs::setPinSource(platform::certs::pinFromEnvironment, false);
    fs::remove_all(certs);
}

TEST(TokenCertificate, ModuleAndTokenFaultsHaveTheirOwnLines) {
    SKIP_WITHOUT_SOFTHSM();
    RetrievalFixture f;
    TokenSetup s;
    const std::string certs = scratchFolder("token-fault-certs");
    s.token.load(makeTokenCertificate(certs, "neinregistrat", "5A0C0031"), "01");
    const std::string notAModule = certs + "/libnimic.so";
    fs::copy_file(TARVELO_STANDIN_EXE, notAModule);

    struct Case {
        const char* name;
        std::string modules;
        std::string expected;
    };
    const Case cases[] = {
        {"module missing", "/nu/exista/libtoken.so",
         "Modulul PKCS#11 /nu/exista/libtoken.so nu poate fi incarcat: "},
        {"not a module", notAModule, "Modulul PKCS#11 " + notAModule + " nu poate fi incarcat: "},
        {"token without the registered certificate", SoftToken::module(),
         "Nu exista nici un certificat valid: tokenul \"Token Contabil\" nu are un certificat "
         "inregistrat in digital_certif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("TARVELO_PKCS11_MODULE", c.modules.c_str(), 1);
        const std::string line = presented(f);
        EXPECT_EQ(line.rfind(c.expected, 0), 0u) << line;
    }
    // a locked token is not offered a PIN at all
    f.db.erp.exec("INSERT INTO digital_certif (serial_no) VALUES ('5A0C0031')");
    setenv("TARVELO_PKCS11_MODULE", SoftToken::module().c_str(), 1);
    s.token.addPinFlags(0x40000);  // CKF_USER_PIN_LOCKED
    EXPECT_EQ(presented(f),
              "Tokenul \"Token Contabil\" este blocat (PIN gresit de prea multe ori): deblocati-l "
              "cu programul furnizorului");
    fs::remove_all(certs);
}

namespace {

// Takes the token away once the run has downloaded its first message.
struct PullingLog : testsupport::CollectingLog {
    SoftToken* token = nullptr;
    bool downloading = false;
    void detail(const std::string& line) override {
        CollectingLog::detail(line);
        if (line.find("get mesaj in toate incep") != std::string::npos) downloading = true;
    }
    void progress(const retrieval::Progress&) override {
        if (downloading && token) {
            token->remove();
            token = nullptr;
        }
    }
};

}  // namespace

TEST(TokenCertificate, TokenPulledOutMidRunEndsTheRunWithNothingHalfWritten) {
    SKIP_WITHOUT_SOFTHSM();
    RetrievalFixture f;
    TokenSetup s;
    const std::string certs = registeredOnToken(f, s, "token-run-certs", "5A0C0041");

    PullingLog log;
    log.token = &s.token;
    try {
        f.run(false, log);
        ADD_FAILURE() << "the run went on without the token";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Tokenul \"Token Contabil\" nu mai este conectat");
    }
    EXPECT_EQ(log.token, nullptr) << "the run never stored a message";
    // every message stored is whole, and no download went out after the token was gone
    const std::string stored = f.count();
    EXPECT_GE(std::stoi(stored), 1);
    EXPECT_LT(std::stoi(stored), 60);
    EXPECT_EQ(f.count("msg_zip IS NULL OR msg_factura_xml IS NULL"), "0");
    int downloads = 0;
    for (const auto& r : f.standin.requests())
        if (std::string(r["path"]).find("/FCTEL/rest/descarcare") != std::string::npos) ++downloads;
    EXPECT_EQ(std::to_string(downloads), stored);
    fs::remove_all(certs);
}

// The programs of the nightly job and of the command line, with the PIN in a file of the owner's.
TEST(TokenCertificate, SyncRetrievesWithTheTokenAndCertificatesListsIt) {
    SKIP_WITHOUT_SOFTHSM();
    RetrievalFixture f;
    TokenSetup s;
    const std::string certs = scratchFolder("token-sync-certs");
    s.token.load(makeTokenCertificate(certs, "pe-token", "5A0C0071"), "01");
    s.token.load(makeTokenCertificate(certs, "pe-token-2", "5A0C0072"), "02");
    makeTokenCertificate(s.folder, "in-folder", "5A0C0073");
    // the authority's certificate beside them, without a key: not a candidate
    s.token.loadCertificate(std::string(TARVELO_TEST_CERTS_DIR) + "/ca.pem", "09");
    f.db.erp.exec(
        "INSERT INTO digital_certif (serial_no) VALUES ('5A0C0071'), ('5A0C0072'), ('5A0C0072')");
    const std::string pinFile = certs + "/pin";
    std::ofstream(pinFile) << kPin << "\n";
    chmod(pinFile.c_str(), 0600);
    unsetenv("TARVELO_PKCS11_PIN");
    setenv("TARVELO_PKCS11_PIN_FILE", pinFile.c_str(), 1);
    const auto address = testsupport::sandboxAddress();
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
    auto args = f.db.commandLine("ana.popescu", "demo123");

    auto listArgs = args;
    listArgs.push_back("certificates");
    const auto listed = testsupport::runProgram("tarvelo-anaf", listArgs);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const std::string module = SoftToken::module();
    for (const std::string& line : std::vector<std::string>{
             "serie\tvalabil_de_la\tvalabil_pana_la\tunde\tdigital_certif\n",
             "5A0C0073\t.*\tfisierul in-folder.pem\tnu\n",
             "5A0C0071\t.*\ttokenul \"Token Contabil\" \\(" + module + "\\)\tda\n",
             "5A0C0072\t.*\ttokenul \"Token Contabil\" \\(" + module +
                 "\\)\tde 2 ori \\(nu se foloseste\\)\n"})
        EXPECT_TRUE(std::regex_search(listed.out, std::regex(line))) << line << listed.out;
    EXPECT_EQ(listed.out.find(kPin), std::string::npos);
    std::size_t onToken = 0;
    for (auto at = listed.out.find("\ttokenul "); at != std::string::npos;
         at = listed.out.find("\ttokenul ", at + 1))
        ++onToken;
    EXPECT_EQ(onToken, 2u) << listed.out;

    args.insert(args.begin(), "--mode=certificate");
    f.standin.clearLog();
    const auto run = testsupport::runProgram("tarvelo-sync", args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Nr. mesaje preluate = 60"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(kPin), std::string::npos);
    EXPECT_EQ(run.err.find(kPin), std::string::npos);
    int onCertificateHost = 0;
    for (const auto& r : f.standin.requests())
        if (r["role"] == "cert") {
            ++onCertificateHost;
            EXPECT_EQ(r["client_cert_serial"], "5A0C0071");
        }
    EXPECT_GT(onCertificateHost, 60);
    EXPECT_EQ(f.count(), "60");

    // a module that cannot be loaded is named, and the rest is still listed
    setenv("TARVELO_PKCS11_MODULE", ("/nu/exista.so:" + module).c_str(), 1);
    const auto partly = testsupport::runProgram("tarvelo-anaf", listArgs);
    EXPECT_EQ(partly.exitCode, 1);
    EXPECT_NE(partly.err.find("Modulul PKCS#11 /nu/exista.so nu poate fi incarcat"),
              std::string::npos)
        << partly.err;
    EXPECT_NE(partly.out.find("5A0C0071"), std::string::npos);
    fs::remove_all(certs);
}
