/*
 * Builds the client's endpoints from the environment, sends every request through one routine,
 * picks the client certificate and builds the texts and raises for refused statuses. send attaches
 * certificateChooser to each request. The chooser loads the candidates and asks
 * chooseCertificateIndex, which checks each serial through the shared dsDigitalCertif query. It
 * then records the chosen serial in lastCertificateSerial_, which send reads to decide whether to
 * run the chooser ahead of the connection. raiseOnDeniedStatus looks the operation up in a fixed
 * table and delegates to raiseOnDenied, which raises on 403 and 429 only.
 */
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"
#include "platform/certs/cert_store.h"
#include "platform/certs/token_store.h"

// The destructor clears this pointer only when it still points at the object being destroyed.
TfProcAnaf* fProcAnaf = nullptr;

namespace {

std::string role(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    std::string url = v && *v ? v : fallback;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

// Only resolves the endpoint roles and binds the certificate query to dm.conQor; the query is not
// opened here.
TfProcAnaf::TfProcAnaf(TdmCon& dm)
    : AnafApiBaseUrl(role("TARVELO_ANAF_API_URL", "https://api.anaf.ro")),
      AnafCertBaseUrl(role("TARVELO_ANAF_CERT_URL", "https://webservicesp.anaf.ro")),
      AnafPublicBaseUrl(role("TARVELO_ANAF_PUBLIC_URL", "https://webservicesp.anaf.ro")),
      AnafLoginBaseUrl(role("TARVELO_ANAF_LOGIN_URL", "https://logincert.anaf.ro")),
      TimeApiBaseUrl(role("TARVELO_TIMEAPI_URL", "https://timeapi.io")),
      WorldTimeApiBaseUrl(role("TARVELO_WORLDTIMEAPI_URL", "https://worldtimeapi.org")),
      dm_(dm),
      dsDigitalCertif(dm.conQor, "SELECT * FROM digital_certif WHERE serial_no = :pSerialNo") {}

TfProcAnaf::~TfProcAnaf() {
    if (fProcAnaf == this) fProcAnaf = nullptr;
}

AnafReply TfProcAnaf::send(platform::http::Request request) {
    request.chooser = certificateChooser();
    // The certificate host always asks for a certificate: before the first one is presented, or
    // while a token is away (its PIN is asked again once it is back), a token's PIN is asked for
    // here, before the connection, and not while a handshake waits on the server. Otherwise the
    // transport chooses before each request to that host anyway.
    if (request.url.rfind(AnafCertBaseUrl + "/", 0) == 0 &&
        !platform::certs::configuredModules().empty() &&
        (lastCertificateSerial_.empty() || !platform::certs::missingTokenLabel().empty())) {
        // The chooser hands back references it took for OpenSSL; freeing them at once balances
        // those, since this early call serves only the PIN login and the recorded serial.
        X509* cert = nullptr;
        EVP_PKEY* key = nullptr;
        request.chooser(&cert, &key);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // The reply keeps the transport's status line, raw body and media type; a non-200 status is
    // not raised here.
    auto response = platform::http::perform(request);
    return {response.statusCode, std::move(response.statusText), std::move(response.body),
            std::move(response.contentType)};
}

std::string TfProcAnaf::eFactToken() { return GetUserAccessToken(dm_.glUser, "eFact"); }

int TfProcAnaf::chooseCertificateIndex(
    const std::vector<std::string>& serials,
    const std::vector<std::pair<platform::time::SystemTime, platform::time::SystemTime>>&
        validity) {
    using namespace std::chrono;
    // today at midnight, local time
    const auto today = platform::time::fromLocal(floor<days>(platform::time::localNow()));
    // The query is shared by every chooser run, so it is closed before each open and on every
    // exit, a thrown error included, and never left open.
    auto& q = dsDigitalCertif;
    try {
        for (size_t i = 0; i < serials.size(); ++i) {
            q.close();
            q.setParam("pSerialNo", serials[i]);
            q.open();
            // A serial with zero rows or with two or more rows is skipped alike.
            if (q.rowCount() != 1) continue;  // not registered, or ambiguous
            // Validity is compared with today's local midnight: a certificate valid from today at
            // 10:00 is skipped until tomorrow, one expiring at 00:00 today still qualifies.
            if (validity[i].first > today || validity[i].second < today) continue;
            q.close();
            // The first qualifying candidate wins, in the order the candidates were loaded.
            return static_cast<int>(i);
        }
    } catch (...) {
        q.close();
        throw;
    }
    q.close();
    throw AnafError("Nu exista nici un certificat valid");
}

platform::http::CertificateChooser TfProcAnaf::certificateChooser() {
    return [this](X509** cert, EVP_PKEY** key) {
        // Candidates are loaded anew on every run, so a token plugged in or pulled out since the
        // last request is seen.
        const auto candidates = platform::certs::loadDefaultCandidates();
        std::vector<std::string> serials;
        std::vector<std::pair<platform::time::SystemTime, platform::time::SystemTime>> validity;
        for (const auto& c : candidates) {
            serials.push_back(c.serialNumber);
            validity.emplace_back(c.validFrom, c.validTo);
        }
        int index = -1;
        try {
            index = chooseCertificateIndex(serials, validity);
        } catch (const AnafError& e) {
            // a token pulled out and not back yet: the run ends as when it went
            if (const auto missing = platform::certs::missingTokenLabel(); !missing.empty())
                throw platform::certs::TokenGone(platform::certs::goneText(missing));
            // a plugged-in token whose certificates are not registered: say so, it is the
            // usual surprise of a new token
            for (const auto& c : candidates)
                if (c.token)
                    throw AnafError(std::string(e.what()) + ": tokenul \"" + c.tokenLabel +
                                    "\" nu are un certificat inregistrat in digital_certif");
            // With no missing token and no token among the candidates, the original "Nu exista
            // nici un certificat valid" error goes on unchanged.
            throw;
        }
        // The index is always below the candidate count, because serials was filled from
        // candidates one to one.
        const auto& chosen = candidates[static_cast<size_t>(index)];
        // on a token: the login (the PIN asked once) and the key that signs there
        const auto privateKey = platform::certs::privateKeyOf(chosen);
        // The serial is recorded when chosen, before any handshake, so it names the certificate
        // offered and not one ANAF accepted.
        lastCertificateSerial_ = chosen.serialNumber;
        // OpenSSL takes ownership of what it is given.
        X509_up_ref(chosen.certificate.get());
        EVP_PKEY_up_ref(privateKey.get());
        *cert = chosen.certificate.get();
        *key = privateKey.get();
        // true tells the transport that a certificate and key were supplied.
        return true;
    };
}

// With fullStop the text ends in "."; GetStare_eFactApi uses it, the download operations do not.
std::string TfProcAnaf::deniedText(const std::string& operation, bool fullStop) {
    return "(" + operation + ") Eroare : Apelul nu a fost autorizat de catre ANAF" +
           (fullStop ? "." : "");
}

std::string TfProcAnaf::rateLimitText(const std::string& operation, const std::string& action) {
    return "(" + operation +
           ") Eroare : S-a depasit limita maxima de 100 de apeluri pe minut, stabilita de catre "
           "ANAF. Reluati " +
           action + ".";
}

// An operation missing from the table returns without raising, leaving every status to its caller.
void TfProcAnaf::raiseOnDeniedStatus(const std::string& operation, const AnafReply& reply) {
    struct Rule {
        const char* operation;
        const char* action;
        bool fullStop;
    };
    static const Rule rules[] = {
        {"GetStare_eFactApi", "preluarea starii", true},
        {"Upload_eFactApi", "transmiterea", false},
        {"GetMesaj", "descarcarea", false},
        {"GetMesajApi", "descarcarea", false},
        {"GetMesajFurnApi", "descarcarea", false},
        {"GetMesajToateApi", "descarcarea", false},
    };
    for (const auto& rule : rules)
        if (operation == rule.operation)
            return raiseOnDenied(operation, reply, rule.action, rule.fullStop);
}

std::string TfProcAnaf::errHttpAnafText(int statusCode, const std::string& statusText,
                                        const std::string& content) {
    return "errHttpAnaf: StatusCode=" + std::to_string(statusCode) + ", StatusText=" + statusText +
           ", content=" + content;
}

std::string TfProcAnaf::validareErrText(const std::string& operation, int statusCode,
                                        const std::string& statusText, const std::string& content) {
    // Like the other builders here, the answer's content goes into the text as it came,
    // untruncated.
    return "(" + operation +
           ") EROARE HttpAnaf la validare: StatusCode=" + std::to_string(statusCode) +
           ", statusText=" + statusText + ", content=" + content;
}

std::string TfProcAnaf::transformareErrText(const std::string& operation, int statusCode,
                                            const std::string& content) {
    return "(" + operation + ") EROARE - XML-ul nu s-a putut transforma in PDF. StatusCode =  " +
           std::to_string(statusCode) + ", content = " + content;
}

std::string TfProcAnaf::testOAuthErrText(int statusCode, const std::string& content) {
    return "(TestOAuthAnaf) Eroare verificare autorizare AccessToken. StatusCode=" +
           std::to_string(statusCode) + ", content=" + content;
}

std::string TfProcAnaf::generareTokenErrText(const std::string& step, int statusCode,
                                             const std::string& content) {
    return "(GenerareTokenAnaf) - EROARE" + step + " Status Code = " + std::to_string(statusCode) +
           ", content = " + content;
}

// Any status other than 403 and 429, 200 included, returns normally; the error carries a copy of
// the reply.
void TfProcAnaf::raiseOnDenied(const std::string& operation, const AnafReply& reply,
                               const std::string& action, bool fullStop) {
    if (reply.statusCode == 403) throw AnafReplyError(deniedText(operation, fullStop), reply);
    if (reply.statusCode == 429) throw AnafReplyError(rateLimitText(operation, action), reply);
}
