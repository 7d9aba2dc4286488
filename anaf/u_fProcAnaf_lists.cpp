/*
 * Builds the ANAF message-list requests and turns a list answer into rows of a memory table. The
 * four public Get methods only choose certificate or API mode and then call listaMesaje or
 * listaMesajeCuPag. Those two fetch a bearer token in API mode only, build the request through
 * spvListRequest and pass it to send. ListaMesajeToDs parses a list answer and raises the
 * service's own error text when the answer carries one. It checks that the table has all six
 * columns before touching it, then appends one row per message that passes the client/supplier
 * filter.
 */
#include <nlohmann/json.hpp>

#include "anaf/anaf_request.h"
#include "anaf/u_fProcAnaf.h"
#include "platform/json/bounded_parse.h"

// Turns a local wall-clock time into Unix epoch milliseconds as text. The sub-second part is
// floored away, fromLocal converts the time, the whole seconds since the epoch are counted, and
// three zeros are appended. The result is therefore always a whole second: a time 1700000000.7 s
// after the epoch gives "1700000000000".
std::string TfProcAnaf::epochMillisText(platform::time::LocalDateTime t) {
    using namespace std::chrono;
    const auto instant = platform::time::fromLocal(floor<seconds>(t));
    return std::to_string(duration_cast<seconds>(instant.time_since_epoch()).count()) + "000";
}

// In API mode the request goes to AnafApiBaseUrl with the query as parameters, the bearer token
// and a JSON accept header. The token argument is not used in certificate mode, where the callers
// pass an empty one.
platform::http::Request TfProcAnaf::spvListRequest(
    bool api, const std::string& urlMod, const std::string& path,
    const std::vector<std::pair<std::string, std::string>>& query, const std::string& token) const {
    // Certificate mode goes through the plain client, whose whole address is text: the
    // environment segment is encoded there like the values.
    if (!api)
        return anaf::plainGet(AnafCertBaseUrl + "/" + platform::http::encodeUnsafe(urlMod) + path +
                              "?" + platform::http::joinParams(query));
    return anaf::RestRequest::get(AnafApiBaseUrl, "/" + urlMod + path)
        .params(query)
        .bearer(token)
        .accept("application/json")
        .build();
}

AnafReply TfProcAnaf::listaMesaje(bool api, const std::string& urlMod, const std::string& nrZile,
                                  const std::string& cif) {
    // eFactToken is called only in API mode, so a certificate-mode list never depends on it.
    const std::string token = api ? eFactToken() : std::string();
    return send(spvListRequest(api, urlMod, "/FCTEL/rest/listaMesajeFactura",
                               {{"zile", nrZile}, {"cif", cif}}, token));
}

AnafReply TfProcAnaf::listaMesajeCuPag(bool api, const std::string& urlMod,
                                       platform::time::LocalDateTime startTime,
                                       platform::time::LocalDateTime endTime,
                                       const std::string& cif, const std::string& nrPag) {
    const std::string token = api ? eFactToken() : std::string();
    // Start and end are sent as epoch milliseconds; cif and the page number pass through as the
    // caller gave them.
    return send(spvListRequest(api, urlMod, "/FCTEL/rest/listaMesajePaginatieFactura",
                               {{"startTime", epochMillisText(startTime)},
                                {"endTime", epochMillisText(endTime)},
                                {"cif", cif},
                                {"pagina", nrPag}},
                               token));
}

// The four Get methods differ only in the mode flag: the plain ones use certificate mode and the
// Api ones use bearer-token mode.
AnafReply TfProcAnaf::GetListaMesaje(const std::string& urlMod, const std::string& nrZile,
                                     const std::string& cif) {
    return listaMesaje(false, urlMod, nrZile, cif);
}

AnafReply TfProcAnaf::GetListaMesajeApi(const std::string& urlMod, const std::string& nrZile,
                                        const std::string& cif) {
    return listaMesaje(true, urlMod, nrZile, cif);
}

AnafReply TfProcAnaf::GetListaMesajeCuPag(const std::string& urlMod,
                                          platform::time::LocalDateTime startTime,
                                          platform::time::LocalDateTime endTime,
                                          const std::string& cif, const std::string& nrPag) {
    return listaMesajeCuPag(false, urlMod, startTime, endTime, cif, nrPag);
}

AnafReply TfProcAnaf::GetListaMesajeCuPagApi(const std::string& urlMod,
                                             platform::time::LocalDateTime startTime,
                                             platform::time::LocalDateTime endTime,
                                             const std::string& cif, const std::string& nrPag) {
    return listaMesajeCuPag(true, urlMod, startTime, endTime, cif, nrPag);
}

namespace {

// Every value of a list answer is taken as text: a string as it is, a number as its decimal text,
// null as the empty text (ANAF leaves a member it has nothing for as null).
std::string jsonText(const nlohmann::json& value) {
    if (value.is_null()) return {};
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// pClientFurn selects the rows. "Toate" keeps every message, "Furn" keeps only those whose tip is
// exactly "FACTURA PRIMITA", and "Client" keeps every other message, including one with no tip.
// Any other value appends nothing, but the answer and the columns are still checked and the table
// is still opened.
void TfProcAnaf::ListaMesajeToDs(const std::string& strListaMesaje, const std::string& pClientFurn,
                                 platform::memtable::MemTable& ds) {
    const auto json = platform::json::parseBounded(strListaMesaje);
    if (json.is_discarded() || !json.is_object())
        throw AnafError("(ListaMesajeToDs) Raspunsul ANAF nu este un obiect JSON.");
    // An eroare member ends the call with its text, whatever else the answer holds; it is checked
    // before Errors and mesaje.
    if (const auto e = json.find("eroare"); e != json.end()) throw AnafError(jsonText(*e));
    // Only the first entry of a non-empty Errors array is reported: its errorMessage when it is an
    // object that has one, otherwise the entry's JSON text. An empty Errors array is passed over.
    if (const auto e = json.find("Errors"); e != json.end() && e->is_array() && !e->empty()) {
        const auto& first = (*e)[0];
        const auto m = first.is_object() ? first.find("errorMessage") : first.end();
        throw AnafError(first.is_object() && m != first.end() ? jsonText(*m) : first.dump());
    }
    const auto messages = json.find("mesaje");
    if (messages == json.end() || !messages->is_array())
        throw AnafError("(ListaMesajeToDs) Raspunsul ANAF nu contine lista \"mesaje\".");
    // The order of this list is also the order of the values gathered below: values[i] is written
    // to fields[i].
    static const char* const fields[] = {"data_creare", "cif", "id_solicitare",
                                         "detalii",     "tip", "id"};
    // Every column is checked before the table is opened or changed, so a missing column leaves
    // the table as it was.
    for (const char* f : fields)
        if (ds.fieldIndex(f) < 0)
            throw AnafError(std::string("(ListaMesajeToDs) Tabela nu are campul \"") + f + "\".");
    if (!ds.isOpen()) ds.open();
    // A message that lacks any of the six members, or is not an object, throws after the earlier
    // messages were already posted; those rows stay in the table.
    for (const auto& entry : *messages) {
        auto text = [&](const char* name) -> std::optional<std::string> {
            if (!entry.is_object()) return std::nullopt;
            const auto it = entry.find(name);
            if (it == entry.end()) return std::nullopt;
            return jsonText(*it);
        };
        const auto tip = text("tip");
        const bool supplier = tip && *tip == "FACTURA PRIMITA";
        const bool passes = pClientFurn == "Toate" || (pClientFurn == "Furn" && supplier) ||
                            (pClientFurn == "Client" && !supplier);
        if (!passes) continue;
        // All six values are gathered before append, so a missing member throws without leaving a
        // half-filled appended row.
        std::vector<std::string> values;
        for (const char* f : fields) {
            const auto v = text(f);
            if (!v)
                throw AnafError(
                    std::string("(ListaMesajeToDs) Mesajul din lista nu are campul \"") + f +
                    "\".");
            values.push_back(*v);
        }
        ds.append();
        for (size_t i = 0; i < values.size(); ++i) ds.setField(fields[i], values[i]);
        ds.post();
    }
}
