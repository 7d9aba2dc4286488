/*
 * Sends e-Transport declarations and queries to ANAF and keeps a journal of their outcomes. Four
 * journalled actions (upload, deletion, confirmation, vehicle change) are each described by an
 * ETranspAction. In eTranspAction a stored procedure builds the XML, the XML is posted to the
 * upload path, and a 200 JSON answer becomes one appended row of dsAnafETranspActiuni. State
 * queries go through eTranspStare, which updates the journal with updateEtranspActiuneStare; list
 * queries return the raw reply, which ListaMesajeToDs_eTransp copies into a table. Each Api twin
 * differs only by api=true, which sends a bearer token when dm_.glUseAnafAPI is set. Failures
 * after an answer are wrapped by afterAnswer so the reply travels with the error.
 */
#include <charconv>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "anaf/anaf_request.h"
#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"
#include "data/u_dmProcAnaf.h"
#include "platform/json/bounded_parse.h"

using platform::pg::Value;

namespace {

// Completed as kUploadPath + encoded cif + "/2", e.g. cif RO123 gives
// /ETRANSPORT/ws/v1/upload/ETRANSP/RO123/2.
const char* const kUploadPath = "/ETRANSPORT/ws/v1/upload/ETRANSP/";

// A path segment made of data: what encodeUnsafe leaves raw but would move the request elsewhere
// ("/", "?") is encoded too.
std::string segment(const std::string& value) {
    std::string out;
    // Post-processes encodeUnsafe's output character by character: "a/b?c" becomes "a%2Fb%3Fc",
    // while other characters keep encodeUnsafe's form.
    for (char c : platform::http::encodeUnsafe(value)) {
        if (c == '/')
            out += "%2F";
        else if (c == '?')
            out += "%3F";
        else
            out += c;
    }
    return out;
}

// ANAF writes "ExecutionStatus" and "index_incarcare" as JSON numbers; a text and a number read
// alike. Absent or null: nothing.
std::optional<std::string> memberText(const nlohmann::ordered_json& json, const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || it->is_null()) return std::nullopt;
    // A string yields its text without quotes. Any other value yields its JSON text, so
    // ExecutionStatus 0 becomes "0" and compares as a string.
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// The JSON text of a member, as ANAF sent it.
std::optional<std::string> memberJson(const nlohmann::ordered_json& json, const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || it->is_null()) return std::nullopt;
    // Unlike memberText, strings keep their quotes: "x" is returned as "\"x\"", and arrays such as
    // Errors come back as JSON text.
    return it->dump();
}

std::string missingText(const std::string& operation, const char* member) {
    return "(" + operation + ") Eroare : raspunsul ANAF nu contine \"" + member + "\"";
}

// Anything raised once ANAF has answered carries the answer, so the caller still has the status
// line and the text (an accepted declaration's UIT among it) when the journal could not be written.
template <class Work>
auto afterAnswer(const AnafReply& reply, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const AnafReplyError&) {
        throw;
    } catch (const std::exception& e) {
        throw AnafReplyError(e.what(), reply);
    }
}

nlohmann::ordered_json parseObject(const AnafReply& reply, const std::string& parseMessage) {
    auto json = platform::json::parseBounded<nlohmann::ordered_json>(reply.content);
    // A discarded parse and any JSON that is not an object (an array or a bare number) both raise
    // the caller's parse message.
    if (json.is_discarded() || !json.is_object()) throw AnafReplyError(parseMessage, reply);
    return json;
}

// The platform's integer conversion of one part of an answer time.
int part(const std::string& text, size_t from, size_t count) {
    // A start past the end gives an empty piece, which throws, and a piece near the end may be
    // shorter than count: for "2024", the month piece is empty.
    const std::string piece = from < text.size() ? text.substr(from, count) : std::string();
    int value = 0;
    const char* begin = piece.data();
    const char* end = begin + piece.size();
    // One leading plus sign is skipped, so "+5" reads as 5, but a lone "+" leaves begin equal to
    // end and throws. A minus sign is left to from_chars, so negative values reach the caller's
    // range checks.
    if (!piece.empty() && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Trailing non-digits are rejected because ptr must reach end, so "1a" throws, as do an empty
    // piece and a value out of int range.
    if (piece.empty() || begin == end || ec != std::errc() || ptr != end)
        throw AnafError("'" + piece + "' is not a valid integer value");
    return value;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): the two-byte "ă" counts as
// one, which is how the 200-character note limit is measured.
size_t characters(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// What distinguishes the four journalled actions.
struct TfProcAnaf::ETranspAction {
    const char* operation;     // the name raised in errors
    const char* parseMessage;  // when a 200 answer is not a JSON object
    const char* kind;          // "notificare"/"corectie" (upload), "stergere", ...
    // A reference to one of dm_'s procedures, so an action must not outlive dm_. eTranspAction
    // clears and reuses its parameters on every call.
    platform::pg::StoredProc& generator;
    // Fills the generator's parameters after they are cleared; it is built by keyInputs or
    // vehicleInputs.
    std::function<void(platform::pg::StoredProc&)> inputs;
    // Both are encoded with segment before they enter the upload URL.
    std::string urlMod, cif;
    platform::pg::Date pDataDoc;
    std::string pTipDoc, pNrDoc;
    int pScv = 0;
    // For uploads, an empty UIT marks a new notification and a non-empty one a correction in the
    // journal row.
    std::string pUIT;
    // the vehicle change's own columns
    bool vehicle = false;
    // Written to the journal only when vehicle is true and ANAF reports success.
    platform::time::LocalDateTime pDataModificare{};
    std::string pNrVehicul, pNrRemorca1, pNrRemorca2, pObservatii;
};

TdmProcAnaf& TfProcAnaf::journal(const std::string& operation) const {
    // Checked before anything is generated or sent, so no declaration reaches ANAF without a
    // journal to record it in.
    if (!dmProcAnaf_)
        throw AnafError("(" + operation + ") Eroare : modulul jurnalului e-Transport lipseste");
    return *dmProcAnaf_;
}

platform::http::Request TfProcAnaf::eTranspRequest(bool api, bool bearer, const std::string& urlMod,
                                                   const std::string& path, const std::string* xml,
                                                   const std::string& token) const {
    // The certificate mode uses plain requests on AnafCertBaseUrl with no token. The API mode uses
    // AnafApiBaseUrl only when bearer is set and falls back to the certificate base otherwise.
    if (!api) {
        const std::string url = AnafCertBaseUrl + "/" + segment(urlMod) + path;
        return xml ? anaf::plainPost(url, *xml, "application/xml") : anaf::plainGet(url);
    }
    const std::string& base = bearer ? AnafApiBaseUrl : AnafCertBaseUrl;
    // urlMod is encoded here but path is appended as given, so callers must encode the data parts
    // of path themselves.
    const std::string resource = "/" + segment(urlMod) + path;
    auto request = xml ? anaf::RestRequest::post(base, resource).body(*xml, "application/xml")
                       : anaf::RestRequest::get(base, resource);
    if (bearer) request.bearer(token);
    return request.build();
}

AnafReply TfProcAnaf::eTranspAction(bool api, const ETranspAction& a) {
    TdmProcAnaf& dm = journal(a.operation);
    // The journal keeps at most 200 characters of a note: a longer one would be accepted by ANAF
    // and then fail to be journalled, so it is refused before anything is sent.
    if (a.vehicle && characters(a.pObservatii) > 200)
        throw AnafError("(" + std::string(a.operation) +
                        ") Eroare : observatiile au mai mult de 200 de caractere");
    // Clearing first stops a previous action's parameters from lingering on the shared procedure.
    // The generator then runs before the token is fetched or anything is sent.
    a.generator.clearParams();
    a.inputs(a.generator);
    a.generator.execute();
    // The generated XML is read from the procedure's pxmlet output and reused below as the
    // journalled xml_e_transp.
    const std::string xml = a.generator.result("pxmlet").asString();

    // the mode as it is now, and the token only once the XML is there
    const bool bearer = api && dm_.glUseAnafAPI;
    const std::string token = bearer ? GetUserAccessToken(dm_.glUser, "eTransp") : std::string();
    const AnafReply reply = send(
        eTranspRequest(api, bearer, a.urlMod, kUploadPath + segment(a.cif) + "/2", &xml, token));
    // A non-200 answer is returned without parsing and without a journal row.
    if (reply.statusCode != 200) return reply;

    afterAnswer(reply, [&] {
        const auto json = parseObject(reply, a.parseMessage);
        const auto dateResponse = memberText(json, "dateResponse");
        if (!dateResponse) throw AnafReplyError(missingText(a.operation, "dateResponse"), reply);
        const auto status = memberText(json, "ExecutionStatus");
        if (!status) throw AnafReplyError(missingText(a.operation, "ExecutionStatus"), reply);
        // Only the literal "upload" gets the notification/correction treatment. Every other kind
        // is journalled under its own name.
        const bool upload = std::string(a.kind) == "upload";
        std::map<std::string, Value> row = {
            {"data_doc", a.pDataDoc},
            {"tip_doc", a.pTipDoc},
            {"nr_doc", a.pNrDoc},
            {"scv", a.pScv},
            {"data_incarcare", DateResposeToDate(*dateResponse)},
        };
        // Any ExecutionStatus other than "0", e.g. a numeric 1 read as "1", counts as a refusal,
        // and a refusal must carry Errors.
        if (*status != "0") {
            const auto errors = memberJson(json, "Errors");
            if (!errors) throw AnafReplyError(missingText(a.operation, "Errors"), reply);
            // For example, a failed upload with no UIT is recorded as "eroare notificare" with
            // err_incarcare "eroare transmitere XML - notificare: <Errors JSON>".
            const std::string kind =
                upload ? (a.pUIT.empty() ? "notificare" : "corectie") : std::string(a.kind);
            row["err_incarcare"] = "eroare transmitere XML - " + kind + ": " + *errors;
            row["actiune"] = "eroare " + kind;
            // A failed new notification leaves uit unset. Failed corrections and the non-upload
            // kinds record the caller's UIT.
            if (!a.pUIT.empty() || !upload) row["uit"] = a.pUIT;
        } else {
            if (const auto index = memberText(json, "index_incarcare"))
                row["index_incarcare"] = *index;
            if (upload) {
                const auto uit = memberText(json, "UIT");
                // For a successful upload, a UIT in the answer marks a notification and is
                // journalled as-is. Without one, it is a correction that keeps the caller's UIT.
                row["actiune"] = uit ? "notificare" : "corectie";
                row["uit"] = uit ? *uit : a.pUIT;
            } else {
                row["actiune"] = a.kind;
                // Successful deletions are journalled without a uit column; the other kinds keep
                // the caller's UIT.
                if (std::string(a.kind) != "stergere") row["uit"] = a.pUIT;
            }
            // The XML and the vehicle columns are journalled only for accepted actions, not for
            // refusals.
            row["xml_e_transp"] = xml;
            if (a.vehicle) {
                row["data_modif_vehicul"] = a.pDataModificare;
                row["nr_auto"] = a.pNrVehicul;
                row["nr_remorca_1"] = a.pNrRemorca1;
                row["nr_remorca_2"] = a.pNrRemorca2;
                row["obs_modif_vehicul"] = a.pObservatii;
            }
        }
        // posted last: any failure above leaves no row
        auto& ds = dm.dsAnafETranspActiuni;
        // Reopened before append so the new row goes into the current data. Fields are set in the
        // map's key order, which is alphabetical.
        ds.close();
        ds.open();
        ds.append();
        for (const auto& [name, value] : row) ds.setField(name, value);
        ds.post();
    });
    return reply;
}

AnafReply TfProcAnaf::eTranspGet(bool api, const std::string& urlMod, const std::string& path) {
    // Same token rule as eTranspAction: a token is requested only in API mode with glUseAnafAPI
    // set.
    const bool bearer = api && dm_.glUseAnafAPI;
    const std::string token = bearer ? GetUserAccessToken(dm_.glUser, "eTransp") : std::string();
    return send(eTranspRequest(api, bearer, urlMod, path, nullptr, token));
}

namespace {

// The inputs of the three generators that take the declaration's key.
std::function<void(platform::pg::StoredProc&)> keyInputs(platform::pg::Date d,
                                                         const std::string& tip,
                                                         const std::string& nr, int scv) {
    // Captures by value, so the closure stays valid after the wrapper's reference parameters go
    // away.
    return [=](platform::pg::StoredProc& p) {
        p.setParam("pdatadoc", d);
        p.setParam("ptipdoc", tip);
        p.setParam("pnrdoc", nr);
        p.setParam("pscv", scv);
    };
}

}  // namespace

// The caller's UIT reaches only the journal row, not the generator, whose inputs are the
// declaration's key alone.
AnafReply TfProcAnaf::Upload_eTransp(const std::string& urlMod, const std::string& cif,
                                     platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                     const std::string& pNrDoc, int pScv, const std::string& pUIT) {
    return eTranspAction(
        false, {"Upload_eTransp", "(Upload_eTransp) Eroare la parsare Json", "upload",
                dm_.o_gen_xml_etransp, keyInputs(pDataDoc, pTipDoc, pNrDoc, pScv), urlMod, cif,
                pDataDoc, pTipDoc, pNrDoc, pScv, pUIT});
}

AnafReply TfProcAnaf::Upload_eTranspApi(const std::string& urlMod, const std::string& cif,
                                        platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                        const std::string& pNrDoc, int pScv,
                                        const std::string& pUIT) {
    return eTranspAction(
        true, {"Upload_eTranspApi", "(Upload_eTransp) Eroare la parsare Json", "upload",
               dm_.o_gen_xml_etransp, keyInputs(pDataDoc, pTipDoc, pNrDoc, pScv), urlMod, cif,
               pDataDoc, pTipDoc, pNrDoc, pScv, pUIT});
}

AnafReply TfProcAnaf::StergeNotif_eTransp(const std::string& urlMod, const std::string& cif,
                                          platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                          const std::string& pNrDoc, int pScv,
                                          platform::time::LocalDateTime, const std::string& pUIT) {
    return eTranspAction(
        false, {"StergeNotif_eTransp", "(StergeNotif_eTransp) Eroare la parsare Json", "stergere",
                dm_.o_gen_xml_etransp_sterge, keyInputs(pDataDoc, pTipDoc, pNrDoc, pScv), urlMod,
                cif, pDataDoc, pTipDoc, pNrDoc, pScv, pUIT});
}

AnafReply TfProcAnaf::StergeNotif_eTranspApi(const std::string& urlMod, const std::string& cif,
                                             platform::pg::Date pDataDoc,
                                             const std::string& pTipDoc, const std::string& pNrDoc,
                                             int pScv, platform::time::LocalDateTime,
                                             const std::string& pUIT) {
    return eTranspAction(
        true, {"StergeNotif_eTranspApi", "(StergeNotif_eTranspApi) Eroare la parsare Json",
               "stergere", dm_.o_gen_xml_etransp_sterge, keyInputs(pDataDoc, pTipDoc, pNrDoc, pScv),
               urlMod, cif, pDataDoc, pTipDoc, pNrDoc, pScv, pUIT});
}

AnafReply TfProcAnaf::Confirmare_eTransp(const std::string& urlMod, const std::string& cif,
                                         platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                         const std::string& pNrDoc, int pScv,
                                         const std::string& pUIT) {
    return eTranspAction(
        false, {"Confirmare_eTransp", "(Confirmare_eTransp) Eroare la parsare Json", "confirmare",
                dm_.o_gen_xml_etransp_confirm, keyInputs(pDataDoc, pTipDoc, pNrDoc, pScv), urlMod,
                cif, pDataDoc, pTipDoc, pNrDoc, pScv, pUIT});
}

AnafReply TfProcAnaf::Confirmare_eTranspApi(const std::string& urlMod, const std::string& cif,
                                            platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                            const std::string& pNrDoc, int pScv,
                                            const std::string& pUIT) {
    return eTranspAction(
        true,
        {"Confirmare_eTranspApi", "(Confirmare_eTranspApi) Eroare la parsare Json", "confirmare",
         dm_.o_gen_xml_etransp_confirm, keyInputs(pDataDoc, pTipDoc, pNrDoc, pScv), urlMod, cif,
         pDataDoc, pTipDoc, pNrDoc, pScv, pUIT});
}

namespace {

std::function<void(platform::pg::StoredProc&)> vehicleInputs(
    const std::string& uit, platform::time::LocalDateTime when, const std::string& vehicul,
    const std::string& remorca1, const std::string& remorca2, const std::string& observatii,
    const std::string& postAvarie) {
    // The vehicle generator takes the UIT and vehicle data instead of the declaration key.
    // pdeclpostavarie reaches the XML but not the journal row.
    return [=](platform::pg::StoredProc& p) {
        p.setParam("puit", uit);
        p.setParam("pdatamodificare", when);
        p.setParam("pnrvehicul", vehicul);
        p.setParam("pnrremorca1", remorca1);
        p.setParam("pnrremorca2", remorca2);
        p.setParam("pobservatii", observatii);
        p.setParam("pdeclpostavarie", postAvarie);
    };
}

}  // namespace

AnafReply TfProcAnaf::ModifVehicul_eTransp(
    const std::string& urlMod, const std::string& cif, platform::pg::Date pDataDoc,
    const std::string& pTipDoc, const std::string& pNrDoc, int pScv, const std::string& pUIT,
    platform::time::LocalDateTime pDataModificare, const std::string& pNrVehicul,
    const std::string& pNrRemorca1, const std::string& pNrRemorca2, const std::string& pObservatii,
    const std::string& pDeclPostAvarie) {
    // vehicle=true turns on the 200-character note check and the vehicle columns in the journal
    // row.
    return eTranspAction(false,
                         {"ModifVehicul_eTransp", "(ModifVehicul_eTransp) Eroare la parsare Json",
                          "modifVehicul", dm_.o_gen_xml_etransp_modif_vehicul,
                          vehicleInputs(pUIT, pDataModificare, pNrVehicul, pNrRemorca1, pNrRemorca2,
                                        pObservatii, pDeclPostAvarie),
                          urlMod, cif, pDataDoc, pTipDoc, pNrDoc, pScv, pUIT, true, pDataModificare,
                          pNrVehicul, pNrRemorca1, pNrRemorca2, pObservatii});
}

AnafReply TfProcAnaf::ModifVehicul_eTranspApi(
    const std::string& urlMod, const std::string& cif, platform::pg::Date pDataDoc,
    const std::string& pTipDoc, const std::string& pNrDoc, int pScv, const std::string& pUIT,
    platform::time::LocalDateTime pDataModificare, const std::string& pNrVehicul,
    const std::string& pNrRemorca1, const std::string& pNrRemorca2, const std::string& pObservatii,
    const std::string& pDeclPostAvarie) {
    return eTranspAction(
        true, {"ModifVehicul_eTranspApi", "(ModifVehicul_eTranspApi) Eroare la parsare Json",
               "modifVehicul", dm_.o_gen_xml_etransp_modif_vehicul,
               vehicleInputs(pUIT, pDataModificare, pNrVehicul, pNrRemorca1, pNrRemorca2,
                             pObservatii, pDeclPostAvarie),
               urlMod, cif, pDataDoc, pTipDoc, pNrDoc, pScv, pUIT, true, pDataModificare,
               pNrVehicul, pNrRemorca1, pNrRemorca2, pObservatii});
}

AnafReply TfProcAnaf::eTranspStare(bool api, const std::string& urlMod,
                                   const std::string& pIndexIncarcare, platform::pg::Date pDataDoc,
                                   const std::string& pTipDoc, const std::string& pNrDoc, int pScv,
                                   platform::time::LocalDateTime pCand) {
    const std::string operation = api ? "GetStare_eTranspApi" : "GetStare_eTransp";
    // The journal is checked before the query is sent, as it is for the actions.
    TdmProcAnaf& dm = journal(operation);
    const AnafReply reply =
        eTranspGet(api, urlMod, "/ETRANSPORT/ws/v1/stareMesaj/" + segment(pIndexIncarcare));
    if (reply.statusCode != 200) return reply;
    afterAnswer(reply, [&] {
        const auto json =
            parseObject(reply, api ? "(PreluareStare_eTransApi) Eroare la parsare Json"
                                   : "(PreluareStare_eTrans) Eroare la parsare Json");
        const auto stare = memberText(json, "stare");
        if (!stare) throw AnafReplyError(missingText(operation, "stare"), reply);
        const auto dateResponse = memberText(json, "dateResponse");
        if (!dateResponse) throw AnafReplyError(missingText(operation, "dateResponse"), reply);
        std::string errStare;
        // Errors are required and recorded only for the state "nok". Any other state journals an
        // empty error text.
        if (*stare == "nok") {
            const auto errors = memberJson(json, "Errors");
            if (!errors) throw AnafReplyError(missingText(operation, "Errors"), reply);
            errStare = *errors;
        }
        // A malformed dateResponse throws AnafError from DateResposeToDate, which afterAnswer
        // wraps with the reply.
        const auto dataStare = DateResposeToDate(*dateResponse);
        // The update's parameters pair the declaration key with pCand, which the query uses to
        // find the journal row(s) it changes.
        auto& q = dm.updateEtranspActiuneStare;
        q.setParam("pErrStare", errStare);
        q.setParam("pDataStare", dataStare);
        q.setParam("pStare", *stare);
        q.setParam("pDataDoc", pDataDoc);
        q.setParam("pTipDoc", pTipDoc);
        q.setParam("pNrDoc", pNrDoc);
        q.setParam("pScv", pScv);
        q.setParam("pCand", pCand);
        q.execute();
    });
    return reply;
}

AnafReply TfProcAnaf::GetStare_eTransp(const std::string& urlMod,
                                       const std::string& pIndexIncarcare,
                                       platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                       const std::string& pNrDoc, int pScv,
                                       platform::time::LocalDateTime pCand) {
    return eTranspStare(false, urlMod, pIndexIncarcare, pDataDoc, pTipDoc, pNrDoc, pScv, pCand);
}

AnafReply TfProcAnaf::GetStare_eTranspApi(const std::string& urlMod,
                                          const std::string& pIndexIncarcare,
                                          platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                          const std::string& pNrDoc, int pScv,
                                          platform::time::LocalDateTime pCand) {
    return eTranspStare(true, urlMod, pIndexIncarcare, pDataDoc, pTipDoc, pNrDoc, pScv, pCand);
}

AnafReply TfProcAnaf::GetListaMesaje_eTransp(const std::string& urlMod, const std::string& nrZile,
                                             const std::string& cif) {
    // The raw reply is returned without journalling; its content is what ListaMesajeToDs_eTransp
    // expects.
    return eTranspGet(false, urlMod,
                      "/ETRANSPORT/ws/v1/lista/" + segment(nrZile) + "/" + segment(cif));
}

AnafReply TfProcAnaf::GetListaMesaje_eTranspApi(const std::string& urlMod,
                                                const std::string& nrZile, const std::string& cif) {
    return eTranspGet(true, urlMod,
                      "/ETRANSPORT/ws/v1/lista/" + segment(nrZile) + "/" + segment(cif));
}

void TfProcAnaf::ListaMesajeToDs_eTransp(const std::string& strListaMesaje,
                                         platform::memtable::MemTable& ds) {
    const auto json = platform::json::parseBounded<nlohmann::ordered_json>(strListaMesaje);
    if (json.is_discarded() || !json.is_object())
        throw AnafError("(ListaMesajeToDs_eTransp) Eroare la parsare Json");
    // Only the first error is raised: its errorMessage when that is a string, otherwise the
    // element's JSON text.
    if (const auto e = json.find("Errors"); e != json.end() && e->is_array() && !e->empty()) {
        const auto& first = (*e)[0];
        const auto m = first.is_object() ? first.find("errorMessage") : first.end();
        throw AnafError(first.is_object() && m != first.end() && m->is_string()
                            ? m->get<std::string>()
                            : first.dump());
    }
    const auto mesaje = json.find("mesaje");
    if (mesaje == json.end() || !mesaje->is_array())
        throw AnafError(missingText("ListaMesajeToDs_eTransp", "mesaje"));
    // An empty list returns before the table is reopened, leaving ds exactly as it was.
    if (mesaje->empty()) return;
    // The field check runs before close/open, so a table without "mesaje" is left untouched.
    if (ds.fieldIndex("mesaje") < 0)
        throw AnafError("(ListaMesajeToDs_eTransp) Tabela nu are campul \"mesaje\".");
    ds.close();
    ds.open();
    for (const auto& m : *mesaje) {
        ds.append();
        // Each list element is stored as its own JSON text, one row per message, in the order ANAF
        // sent them.
        ds.setField("mesaje", m.dump());
        ds.post();
    }
}

platform::time::LocalDateTime TfProcAnaf::DateResposeToDate(const std::string& pDateRespose) {
    using namespace std::chrono;
    // Reads fixed positions yyyyMMddHHmm from the start: digits 0–3 are the year, 4–5 the month,
    // 6–7 the day, 8–9 the hour and 10–11 the minute. Anything after character 12 is ignored, and
    // a shorter text throws from part.
    const int y = part(pDateRespose, 0, 4);
    const int mo = part(pDateRespose, 4, 2);
    const int d = part(pDateRespose, 6, 2);
    const int h = part(pDateRespose, 8, 2);
    const int mi = part(pDateRespose, 10, 2);
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // The range checks reject values that the unsigned casts would wrap, and date.ok() rejects
    // days past the month's end, such as day 31 in month 4.
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || !date.ok())
        throw AnafError("Invalid argument to date encode");
    if (h < 0 || h > 23 || mi < 0 || mi > 59) throw AnafError("Invalid argument to time encode");
    // The result is a local time with seconds always zero.
    return platform::time::LocalDateTime{local_days{date}} + hours{h} + minutes{mi};
}
