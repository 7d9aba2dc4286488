// The company's own invoices at ANAF: upload, processing state and validation of the XML the
// database generates, and the record of each upload in anaf_e_fact.
#include <pugixml.hpp>

#include "anaf/anaf_request.h"
#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"

namespace {

using platform::pg::Date;
using platform::pg::Value;

// Appends "Api" for the OAuth path, so "Upload_eFact" becomes "Upload_eFactApi" and every error
// text names the public entry point that was called.
std::string named(const char* operation, bool api) {
    return std::string(operation) + (api ? "Api" : "");
}

// An empty text is stored as null: the status query takes only a null index for a missing one.
Value textOrNull(const std::string& text) { return text.empty() ? Value() : Value(text); }

// Closes the query before setting the key, so the new parameters take effect on reopen. The query
// is left open on the matching row, or empty when none matches, for the caller to edit, append or
// read.
void openRow(platform::pg::Query& ds, Date pDataDoc, const std::string& pTipDoc,
             const std::string& pNrDoc) {
    ds.close();
    ds.setParam("pDataDoc", pDataDoc);
    ds.setParam("pTipDoc", pTipDoc);
    ds.setParam("pNrDoc", pNrDoc);
    ds.open();
}

}  // namespace

// Runs the database procedure o_gen_xml_efactura for the invoice key and returns its output
// parameter pxmlef as text; upload and validare both send this text unchanged. clearParams comes
// first so that no value from an earlier call is left bound.
std::string TfProcAnaf::invoiceXml(Date pDataDoc, const std::string& pTipDoc,
                                   const std::string& pNrDoc) {
    auto& proc = dm_.o_gen_xml_efactura;
    proc.clearParams();
    proc.setParam("pdatadoc", pDataDoc);
    proc.setParam("ptipdoc", pTipDoc);
    proc.setParam("pnrdoc", pNrDoc);
    proc.execute();
    return proc.result("pxmlef").asString();
}

// Throws AnafReplyError when the body does not parse, with pugixml's description, or when it
// parses without a root element. A missing attribute or a missing Errors child yields an empty
// string rather than an error, so callers must treat empty fields as "not given".
TfProcAnaf::EfactAnswer TfProcAnaf::readEfactAnswer(const std::string& operation,
                                                    const AnafReply& reply) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(reply.content.data(), reply.content.size());
    if (!parsed || !doc.document_element())
        throw AnafReplyError("(" + operation + ") Raspunsul ANAF nu este un document XML: " +
                                 (parsed ? std::string("nu are element radacina")
                                         : std::string(parsed.description())),
                             reply);
    const pugi::xml_node root = doc.document_element();
    EfactAnswer a;
    a.dateResponse = root.attribute("dateResponse").value();
    a.indexIncarcare = root.attribute("index_incarcare").value();
    a.stare = root.attribute("stare").value();
    a.errorMessage = root.child("Errors").attribute("errorMessage").value();
    return a;
}

// Keeps one anaf_e_fact row per date, type and number: an existing row is edited, otherwise a row
// is appended with the three key fields. The three upload fields are overwritten on every call, so
// a failed re-upload replaces an earlier index with null.
void TfProcAnaf::Anaf_eFact_upsert(Date pDataDoc, const std::string& pTipDoc,
                                   const std::string& pNrDoc, const std::string& pDataIncarcare,
                                   const std::string& pIndexIncarcare,
                                   const std::string& pErrIncarcare) {
    auto& ds = dm_.dsAnaf_eFact;
    try {
        openRow(ds, pDataDoc, pTipDoc, pNrDoc);
        if (!ds.isEmpty()) {
            ds.edit();
        } else {
            ds.append();
            ds.setField("data_doc", pDataDoc);
            ds.setField("tip_doc", pTipDoc);
            ds.setField("nr_doc", pNrDoc);
        }
        ds.setField("data_incarcare", textOrNull(pDataIncarcare));
        ds.setField("index_incarcare", textOrNull(pIndexIncarcare));
        ds.setField("err_incarcare", textOrNull(pErrIncarcare));
        ds.post();
    } catch (...) {
        ds.close();
        throw;
    }
    ds.close();
}

// The OAuth path puts the whole path after AnafApiBaseUrl and adds the bearer token; the
// certificate path joins the environment to AnafCertBaseUrl and passes the last segment
// separately. pPersJuridica chooses "upload" for companies and "uploadb2c" otherwise.
AnafReply TfProcAnaf::upload(bool api, const std::string& urlMod, const std::string& cif,
                             Date pDataDoc, const std::string& pTipDoc, const std::string& pNrDoc,
                             bool pExtern, bool pPersJuridica) {
    const std::string operation = named("Upload_eFact", api);
    AnafReply reply;
    {
        // The token is fetched only for the OAuth path; the inner block ends the lifetime of the
        // token and the XML before the reply is processed.
        const std::string token = api ? eFactToken() : std::string();
        const std::string xml = invoiceXml(pDataDoc, pTipDoc, pNrDoc);
        const std::string path = pPersJuridica ? "upload" : "uploadb2c";
        anaf::Params params = {{"standard", "UBL"}, {"cif", cif}};
        if (pExtern) params.emplace_back("extern", "DA");
        auto request =
            api ? anaf::RestRequest::post(AnafApiBaseUrl, "/" + urlMod + "/FCTEL/rest/" + path)
                : anaf::RestRequest::post(AnafCertBaseUrl + "/" + urlMod + "/FCTEL/rest", path);
        if (api) request.bearer(token);
        request.params(std::move(params)).accept("application/xml").body(xml, "application/xml");
        reply = send(request.build());
    }
    // This check runs for every environment, before anything is recorded.
    if (api) raiseOnDeniedStatus(operation, reply);
    // Only the prod environment records uploads; a test upload returns its reply and leaves
    // anaf_e_fact untouched.
    if (urlMod != "prod") return reply;
    if (reply.statusCode == 200) {
        const EfactAnswer a = readEfactAnswer(operation, reply);
        Anaf_eFact_upsert(pDataDoc, pTipDoc, pNrDoc, a.dateResponse, a.indexIncarcare,
                          a.errorMessage);
    } else {
        // On a non-200 answer, the date and index are empty and therefore stored as null, and
        // err_incarcare holds the HTTP error text.
        Anaf_eFact_upsert(pDataDoc, pTipDoc, pNrDoc, {}, {},
                          errHttpAnafText(reply.statusCode, reply.statusText, reply.content));
    }
    return reply;
}

// Certificate-mode upload; the body is shared with Upload_eFactApi through upload.
AnafReply TfProcAnaf::Upload_eFact(const std::string& urlMod, const std::string& cif, Date pDataDoc,
                                   const std::string& pTipDoc, const std::string& pNrDoc,
                                   bool pExtern, bool pPersJuridica) {
    return upload(false, urlMod, cif, pDataDoc, pTipDoc, pNrDoc, pExtern, pPersJuridica);
}

AnafReply TfProcAnaf::Upload_eFactApi(const std::string& urlMod, const std::string& cif,
                                      Date pDataDoc, const std::string& pTipDoc,
                                      const std::string& pNrDoc, bool pExtern, bool pPersJuridica) {
    return upload(true, urlMod, cif, pDataDoc, pTipDoc, pNrDoc, pExtern, pPersJuridica);
}

// Needs the row written by a prod upload, with an index: without the row or with a null index it
// throws before anything is sent. The status is written back only for prod and only on a 200
// answer.
AnafReply TfProcAnaf::stare(bool api, const std::string& urlMod, Date pDataDoc,
                            const std::string& pTipDoc, const std::string& pNrDoc) {
    const std::string operation = named("GetStare_eFact", api);
    const std::string token = api ? eFactToken() : std::string();
    auto& ds = dm_.dsAnaf_eFact;
    openRow(ds, pDataDoc, pTipDoc, pNrDoc);
    // No row means the invoice was never recorded as uploaded.
    if (ds.isEmpty()) throw AnafError("(" + operation + ") Factura netransmisa la ANAF. ");
    if (ds.field("index_incarcare").isNull())
        throw AnafError("(" + operation + ") IndexIncarcare este necompletat.");
    const std::string index = ds.field("index_incarcare").asString();

    // Certificate mode goes through the plain client, whose whole address is text.
    const AnafReply reply =
        api ? send(anaf::RestRequest::get(AnafApiBaseUrl, "/" + urlMod + "/FCTEL/rest/stareMesaj")
                       .bearer(token)
                       .params({{"id_incarcare", index}})
                       .accept("application/xml")
                       .build())
            : send(anaf::plainGet(AnafCertBaseUrl + "/" + platform::http::encodeUnsafe(urlMod) +
                                  "/FCTEL/rest/stareMesaj?" +
                                  platform::http::joinParams({{"id_incarcare", index}})));
    if (api) raiseOnDeniedStatus(operation, reply);
    if (urlMod != "prod" || reply.statusCode != 200) return reply;
    const EfactAnswer a = readEfactAnswer(operation, reply);
    ds.edit();
    // In OAuth mode, an answer without stare but with an Errors message stores that message; for
    // example, an empty stare with the message "index invalid" stores "index invalid". Certificate
    // mode stores stare as it came, even when it is empty.
    ds.setField("stare", api && a.stare.empty() ? a.errorMessage : a.stare);
    ds.post();
    return reply;
}

// Certificate-mode status query.
AnafReply TfProcAnaf::GetStare_eFact(const std::string& urlMod, Date pDataDoc,
                                     const std::string& pTipDoc, const std::string& pNrDoc) {
    return stare(false, urlMod, pDataDoc, pTipDoc, pNrDoc);
}

AnafReply TfProcAnaf::GetStare_eFactApi(const std::string& urlMod, Date pDataDoc,
                                        const std::string& pTipDoc, const std::string& pNrDoc) {
    return stare(true, urlMod, pDataDoc, pTipDoc, pNrDoc);
}

// Sends the generated XML as text/plain to validare/FACT1 and records nothing in the database.
// Certificate mode posts to AnafPublicBaseUrl without a token; OAuth mode posts to AnafApiBaseUrl
// with the bearer token.
TfProcAnaf::Validare TfProcAnaf::validare(bool api, const std::string& urlMod, Date pDataDoc,
                                          const std::string& pTipDoc, const std::string& pNrDoc) {
    const std::string operation = named("Validare_xml_eFact", api);
    Validare v;
    {
        const std::string token = api ? eFactToken() : std::string();
        const std::string xml = invoiceXml(pDataDoc, pTipDoc, pNrDoc);
        const std::string path = "/FCTEL/rest/validare/FACT1";
        v.reply = api ? send(anaf::RestRequest::post(AnafApiBaseUrl, urlMod + path)
                                 .bearer(token)
                                 .accept("application/json")
                                 .body(xml, "text/plain")
                                 .build())
                      : send(anaf::plainPost(
                            AnafPublicBaseUrl + "/" + platform::http::encodeUnsafe(urlMod) + path,
                            xml, "text/plain"));
    }
    const AnafReply& r = v.reply;
    // A non-200 answer returns at once, with err holding the formatted HTTP error.
    if (r.statusCode != 200) {
        v.err = validareErrText(operation, r.statusCode, r.statusText, r.content);
        return v;
    }
    // Only these characters are looked at: the answer is accepted exactly when it begins so.
    if (r.content.size() >= 13 && r.content.compare(1, 12, "\"stare\":\"ok\"") == 0)
        v.validat = true;
    else
        v.err = "(" + operation + ") EROARE la validare: " + r.content;
    return v;
}

// Certificate-mode validation; Validare_xml_eFactApi is its OAuth twin.
TfProcAnaf::Validare TfProcAnaf::Validare_xml_eFact(const std::string& urlMod, Date pDataDoc,
                                                    const std::string& pTipDoc,
                                                    const std::string& pNrDoc) {
    return validare(false, urlMod, pDataDoc, pTipDoc, pNrDoc);
}

TfProcAnaf::Validare TfProcAnaf::Validare_xml_eFactApi(const std::string& urlMod, Date pDataDoc,
                                                       const std::string& pTipDoc,
                                                       const std::string& pNrDoc) {
    return validare(true, urlMod, pDataDoc, pTipDoc, pNrDoc);
}
