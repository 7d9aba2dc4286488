
/*
 * Downloads an SPV message archive from ANAF and hands its contents to the data layer. There are
 * two ways to run it. The single-step path is download, which calls FetchSpvArchive and then
 * StoreSpvFetch. The split path runs PrepareSpvDownload on the calling thread, FetchPrepared to
 * perform the request, and StoreSpvFetch to store the result. Both fetch routes end in
 * readDownloadReply, which checks the status and content type, saves the ZIP when a file name is
 * given, and reads the entries only for "prod". StoreSpvFetch writes through dm_ only when a fetch
 * was read, and returns the storage layer's refusal alongside the status line.
 */
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "anaf/anaf_request.h"
#include "anaf/u_fProcAnaf.h"
#include "data/spv_message_store.h"
#include "data/u_dmCon.h"
#include "platform/files/replace_file.h"
#include "platform/zip/zip_reader.h"

namespace {

// The ZIP takes its name only when whole: a full disk keeps the earlier file or none.
void writeFile(const std::string& path, const std::string& bytes, const AnafReply& reply) {
    try {
        platform::files::replaceFile(path, bytes);
    } catch (const platform::files::WriteError& e) {
        // The reply travels inside the error, so the caller still sees ANAF's status line and body
        // when only the disk write failed.
        throw AnafReplyError("Nu se poate scrie fisierul " + path + ": " + e.what(), reply);
    }
}

// Indexes the names by the enumerator's integer value, so the array order must follow SpvFamily's.
// With api the suffix is appended, so GetMesajToate becomes GetMesajToateApi.
std::string operationName(SpvFamily family, bool api) {
    const char* const names[] = {"GetMesaj", "GetMesajFurn", "GetMesajToate"};
    return names[static_cast<int>(family)] + std::string(api ? "Api" : "");
}

// The entries of the archive the reply carries: exactly 2 where the family requires it, the
// message entry and, where the family reads it, the signature entry.
SpvArchive readArchive(SpvFamily family, const std::string& operation, const std::string& index,
                       const AnafReply& reply) {
    SpvArchive a;
    try {
        platform::zip::Archive archive(std::span<const unsigned char>(
            reinterpret_cast<const unsigned char*>(reply.content.data()), reply.content.size()));
        // Mesaj archives may hold any number of entries. The other families must hold exactly two,
        // Furn included, even though Furn reads only one of them.
        if (family != SpvFamily::Mesaj && archive.entryCount() != 2)
            throw AnafReplyError("Eroare in procedura " + operation +
                                     ", fisierul zip trebuie sa aiba 2 fisiere. Nr. Fisiere=" +
                                     std::to_string(archive.entryCount()),
                                 reply);
        // Entries are found by the message's index: index 42 gives 42.xml and, for families other
        // than Furn, semnatura_42.xml.
        a.xml = archive.readText(index + ".xml");
        if (family != SpvFamily::Furn)
            a.signature = archive.readText("semnatura_" + index + ".xml");
    } catch (const platform::zip::Error& e) {
        // not an archive, a missing entry, corrupt data or an entry past the size bound
        throw AnafReplyError("(" + operation + ") " + e.what(), reply);
    }
    return a;
}

}  // namespace

// The certificate mode goes to AnafCertBaseUrl with no bearer, and the API mode goes to
// AnafApiBaseUrl with the token. Either way the path is
// /<urlMod>/FCTEL/rest/descarcare?id=<idMesaj>.
platform::http::Request TfProcAnaf::descarcareRequest(bool api, const std::string& urlMod,
                                                      const std::string& idMesaj,
                                                      const std::string& token) const {
    auto request = anaf::RestRequest::get(api ? AnafApiBaseUrl : AnafCertBaseUrl,
                                          "/" + urlMod + "/FCTEL/rest/descarcare");
    request.params({{"id", idMesaj}});
    if (api) request.bearer(token);
    return request.build();
}

namespace {

// What the answer to a download gives: its status line, the archive's bytes and, for "prod",
// its entries; refusals and answers that are no archive raise.
SpvFetch readDownloadReply(SpvFamily family, bool api, const SpvDownload& d, AnafReply reply) {
    const std::string operation = operationName(family, api);
    // Starts unread and with an empty archive. A status that is neither refused nor 200 comes back
    // in this form, and StoreSpvFetch then stores nothing.
    SpvFetch fetched{reply.statusCode, reply.statusText, false, {}};
    // Runs before the 200 test, so refused statuses raise instead of being returned as a plain
    // status.
    TfProcAnaf::raiseOnDeniedStatus(operation, reply);
    if (reply.statusCode != 200) return fetched;
    // A JSON body under status 200 is ANAF's error text rather than an archive, and it is raised
    // verbatim.
    if (reply.contentType == "application/json")
        throw AnafReplyError("(" + operation + ") Content = " + reply.content, reply);
    if (reply.contentType != "application/zip")
        throw AnafReplyError(
            "(" + operation + ") ContentType necunoscut. ContentType= " + reply.contentType, reply);

    // The file is written before the entries are checked, so an archive that then fails in
    // readArchive is already on disk.
    if (!d.numeFisier.empty()) writeFile(d.numeFisier, reply.content, reply);
    // Outside "prod" the archive is only saved and returned, with read left false, so nothing
    // reaches the message tables.
    if (d.urlMod == "prod") {
        fetched.archive = readArchive(family, operation, d.message.index, reply);
        fetched.read = true;
    }
    // Moved last because readArchive reads reply.content, and the bytes must still be there for
    // it.
    fetched.archive.zip = std::move(reply.content);
    return fetched;
}

void requireMessageId(const SpvDownload& d) {
    if (d.message.id.empty())
        throw AnafError("Id mesaj este null (trebuie sa aveti mesaje in tabela \"Lista Mesaje\").");
}

}  // namespace

SpvFetch TfProcAnaf::FetchSpvArchive(SpvFamily family, bool api, const SpvDownload& d) {
    AnafReply reply;
    {
        // the token is read before the id is checked, and lives no longer than the request
        const std::string token = api ? eFactToken() : std::string();
        requireMessageId(d);
        reply = send(descarcareRequest(api, d.urlMod, d.message.id, token));
    }
    return readDownloadReply(family, api, d, std::move(reply));
}

// Does everything that needs this object's state up front: the token, the id check, the request
// and, in certificate mode, the certificate and key. The returned value can then be performed by
// FetchPrepared without calling back here.
PreparedDownload TfProcAnaf::PrepareSpvDownload(SpvFamily family, bool api, const SpvDownload& d) {
    const std::string token = api ? eFactToken() : std::string();
    requireMessageId(d);
    PreparedDownload prepared{family, api, d,
                              descarcareRequest(api, d.urlMod, d.message.id, token)};
    if (!api) {
        // chosen here, against digital_certif, and presented as chosen on the fetching thread
        X509* cert = nullptr;
        EVP_PKEY* key = nullptr;
        // When no certificate is chosen, the request keeps whatever chooser descarcareRequest gave
        // it.
        if (certificateChooser()(&cert, &key)) {
            // The shared pointers own the pair chosen here. Copies captured by the lambda keep
            // both alive for as long as the request, and they are freed when the last copy goes.
            std::shared_ptr<X509> certificate(cert, X509_free);
            std::shared_ptr<EVP_PKEY> privateKey(key, EVP_PKEY_free);
            prepared.request.chooser = [certificate, privateKey](X509** c, EVP_PKEY** k) {
                // Each call hands out one extra reference to each object, so a caller that frees
                // what it receives leaves the lambda's copies valid for later calls.
                X509_up_ref(certificate.get());
                EVP_PKEY_up_ref(privateKey.get());
                *c = certificate.get();
                *k = privateKey.get();
                return true;
            };
        }
    }
    return prepared;
}

// Performs the prebuilt request directly rather than through send. It maps the response into an
// AnafReply so both fetch routes share readDownloadReply.
SpvFetch TfProcAnaf::FetchPrepared(const PreparedDownload& prepared) {
    auto response = platform::http::perform(prepared.request);
    return readDownloadReply(prepared.family, prepared.api, prepared.download,
                             AnafReply{response.statusCode, std::move(response.statusText),
                                       std::move(response.body), std::move(response.contentType)});
}

GetMesajResult TfProcAnaf::StoreSpvFetch(SpvFamily family, const SpvDownload& d, SpvFetch fetched,
                                         bool daNuScrieInQOR) {
    GetMesajResult result{fetched.statusCode, fetched.statusText, {}};
    // An unread fetch yields only the status line, with no ZIP and no refusal.
    if (!fetched.read) return result;
    data::InsertRefusal refused;
    switch (family) {
        case SpvFamily::Mesaj:
            data::storeMesaj(dm_, d.message, fetched.archive);
            break;
        case SpvFamily::Furn:
            // For Furn, rows are written only when daNuScrieInQOR is set; otherwise refused stays
            // default, and its empty text and alreadyStored value are returned.
            if (daNuScrieInQOR) refused = data::storeMesajFurn(dm_, d.message, fetched.archive);
            break;
        case SpvFamily::Toate:
            refused = data::storeMesajToate(dm_, d.message, fetched.archive);
            break;
    }
    result.errLaINS = std::move(refused.text);
    result.alreadyStored = refused.alreadyStored;
    // The ZIP bytes are returned only for fetches that were read.
    result.zip = std::move(fetched.archive.zip);
    return result;
}

GetMesajResult TfProcAnaf::download(SpvFamily family, bool api, const SpvDownload& d,
                                    bool daNuScrieInQOR) {
    return StoreSpvFetch(family, d, FetchSpvArchive(family, api, d), daNuScrieInQOR);
}
