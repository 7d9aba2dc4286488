// e-Factura (FCTEL) on the API and certificate hosts: the two lists, the download, the uploads
// and their status; validation and transformation also on the public host.

#include <limits>

#include "archive.h"
#include "documents.h"
#include "http_util.h"
#include "standin.h"
#include "ubl_reader.h"

namespace standin {
namespace {

using nlohmann::ordered_json;

const char* const kSerial = "1234AA456";

// Builds one list item with the keys in this fixed order, since `ordered_json` keeps insertion
// order in the output; both list endpoints use it, so their items look the same.
ordered_json entry(const Message& m) {
    return {{"data_creare", m.dataCreare}, {"cif", m.cif}, {"id_solicitare", m.idSolicitare},
            {"detalii", m.detalii},        {"tip", m.tip}, {"id", m.id}};
}

// The environment and the rest of an FCTEL path: "/prod/FCTEL/rest/descarcare" -> "descarcare".
bool fctel(const std::string& path, std::string& rest) {
    // `rfind(env, 0) == 0` is a prefix test. Paths outside these two environments return false, so
    // `serveEfactura` lets other routes handle them.
    for (const char* env : {"/prod/FCTEL/rest/", "/test/FCTEL/rest/"})
        if (path.rfind(env, 0) == 0) {
            rest = path.substr(std::char_traits<char>::length(env));
            return true;
        }
    return false;
}

// Checks the CIF in two steps: its digits (via `isDigits` with 13) first, then whether the mailbox
// serves it. On a refusal it has already written the error answer under `titlu`, so callers only
// need to return.
bool rightsFor(Standin& s, Call& c, const std::string& cif, const char* titlu) {
    if (!isDigits(cif, 13)) {
        answerEroare(c.res, "CIF introdus= " + cif + " nu este un numar", titlu);
        return false;
    }
    if (!s.mailbox.serves(cif)) {
        answerEroare(c.res, "Nu aveti drept in SPV pentru CIF=" + cif, titlu);
        return false;
    }
    return true;
}

// Lists a CIF's messages from the last `zile` days in one unpaged answer. The CIF is checked
// before the day count, so a bad CIF is reported even when the days are also bad.
void listByDays(Standin& s, Call& c) {
    const std::string zile = c.param("zile"), cif = c.param("cif");
    if (!rightsFor(s, c, cif, "Lista Mesaje")) return;
    // A result of 0 is taken as invalid input, which is why 0 is passed as the fallback to
    // `toNumber`.
    const long long days = toNumber(zile, 1, 60, 0);
    if (days == 0)
        return answerEroare(c.res, "Numarul de zile trebuie sa fie intre 1 si 60", "Lista Mesaje");
    const std::int64_t now = s.clock.now();
    const std::size_t limit = static_cast<std::size_t>(s.pageSize.load());
    // The window is `days` whole days of 86400 seconds back from now. For example, 3 days at
    // now=1000000 gives from=740800. One more item than the page size is requested.
    const auto page = s.mailbox.list(cif, now - days * 86400, now, 0, limit + 1);
    if (page.total == 0)
        return answerEroare(c.res, "Nu exista mesaje in ultimele " + zile + " zile",
                            "Lista Mesaje");
    // A total above the page size is refused rather than cut short. The client is sent to the
    // paged endpoint instead.
    if (page.total > limit)
        return answerEroare(c.res,
                            "Lista de mesaje este mai mare decat numarul de " +
                                std::to_string(limit) +
                                " elemente permise in pagina. Folositi endpoint-ul cu paginatie.",
                            "Lista Mesaje");
    ordered_json mesaje = ordered_json::array();
    for (const auto& m : page.messages) mesaje.push_back(entry(m));
    // The title repeats `zile` as the client sent it, not the parsed number.
    answerJson(c.res, 200,
               {{"mesaje", mesaje},
                {"serial", kSerial},
                {"cui", cif},
                {"titlu", "Lista Mesaje disponibile din ultimele " + zile + " zile"}});
}

// "filtru": E errors, T sent, P received, R buyer messages.
bool passes(const Message& m, const std::string& filtru) {
    if (filtru.empty()) return true;
    if (filtru == "E") return m.tip == "ERORI FACTURA";
    if (filtru == "T") return m.tip == "FACTURA TRIMISA";
    if (filtru == "P") return m.tip == "FACTURA PRIMITA";
    return m.tip.rfind("MESAJ CUMPARATOR", 0) == 0;
}

// Serves one page of a CIF's messages between two millisecond times. The order of checks decides
// which error is reported first: times, then CIF, then page number, then time order, then filter.
void listPaged(Standin& s, Call& c) {
    const std::string start = c.param("startTime"), end = c.param("endTime");
    const std::string cif = c.param("cif"), pagina = c.param("pagina"), filtru = c.param("filtru");
    const char* titlu = "Lista Mesaje";
    if (!isDigits(start, 15) || !isDigits(end, 15))
        return answerEroare(
            c.res, "startTime si endTime trebuie sa fie date in milisecunde (numere intregi)",
            titlu);
    if (!rightsFor(s, c, cif, titlu)) return;
    const long long p = toNumber(pagina, 1, 1000000000, 0);
    if (p == 0)
        return answerEroare(
            c.res, "Numarul paginii (pagina) trebuie sa fie un numar intreg pozitiv", titlu);
    // Milliseconds become seconds by integer division, so 1700000000999 becomes 1700000000. The
    // `isDigits` check above has already made `stoll`'s input digits.
    const std::int64_t from = std::stoll(start) / 1000, to = std::stoll(end) / 1000;
    if (from > to) return answerEroare(c.res, "endTime nu poate fi mai mic decat startTime", titlu);
    // The filter is only checked when the parameter is present. An empty value sent explicitly is
    // therefore refused, while an absent one means no filter.
    if (c.req.has_param("filtru") && filtru != "E" && filtru != "T" && filtru != "P" &&
        filtru != "R")
        return answerEroare(c.res, "Valorile acceptate pentru parametrul filtru sunt E, T, P sau R",
                            titlu);

    const auto size = static_cast<std::size_t>(s.pageSize.load());
    // Zero-based offset of the page's first message. For example, page 3 with a page size of 10
    // starts at message 20.
    const auto first = static_cast<std::size_t>(p - 1) * size;
    Mailbox::Page page;
    // Without a filter the mailbox pages the messages itself. With a filter every message in the
    // window is fetched, and the page is cut here after filtering.
    if (filtru.empty()) {
        page = s.mailbox.list(cif, from, to, first, size);
    } else {
        auto all = s.mailbox.list(cif, from, to, 0, std::numeric_limits<std::size_t>::max());
        for (auto& m : all.messages)
            if (passes(m, filtru) && page.total++ >= first && page.messages.size() < size)
                page.messages.push_back(m);
    }
    if (page.total == 0)
        return answerEroare(c.res, "Nu exista mesaje in intervalul selectat", titlu);
    // Rounds up: 25 messages at 10 per page gives 3 pages. `total` is non-zero here, so a page
    // number past the end is caught below.
    const auto pages = static_cast<long long>((page.total + size - 1) / size);
    if (p > pages)
        return answerEroare(c.res,
                            "Pagina solicitata " + pagina +
                                " este mai mare decat numarul total de pagini " +
                                std::to_string(pages),
                            titlu);
    ordered_json mesaje = ordered_json::array();
    for (const auto& m : page.messages) mesaje.push_back(entry(m));
    answerJson(c.res, 200,
               {{"mesaje", mesaje},
                {"numar_inregistrari_in_pagina", page.messages.size()},
                {"numar_total_inregistrari_per_pagina", size},
                {"numar_total_inregistrari", page.total},
                {"numar_total_pagini", c.fault && c.fault->pages ? c.fault->pages : pages},
                {"index_pagina_curenta", p},
                {"serial", kSerial},
                {"cui", cif},
                {"titlu", "Lista Mesaje"}});
}

// Sends a message's zip: the message XML plus a signature sealed over it. The checks run in this
// order: id format, existence, 60-day expiry, then the daily download limit. A download that is
// refused for expiry is not counted by `admit`.
void download(Standin& s, Call& c) {
    const std::string id = c.param("id");
    const char* titlu = "Descarcare mesaj";
    if (!isDigits(id, 18))
        return answerEroare(c.res, "Id descarcare introdus= " + id + " nu este un numar intreg",
                            titlu);
    const auto m = s.mailbox.find(id);
    if (!m)
        return answerEroare(c.res, "Pentru id=" + id + " nu exista inregistrat niciun mesaj",
                            titlu);
    // ANAF counts its 60 days for the download apart from the list's, and allows a message 10
    // downloads a day; both refusals come as status 200.
    if (s.downloads.expired(id))
        return answerJson(c.res, 200,
                          {{"eroare",
                            "Fisierul nu mai poate fi descarcat pentru ca a trecut perioada de 60 "
                            "de zile in care este disponibil"}});
    // The daily count is keyed on the start of the local day of the current clock time.
    if (!s.downloads.admit(id, startOfLocalDay(s.clock.now())))
        return answerEroare(c.res, "S-au facut deja 10 descarcari de mesaj in cursul zilei", titlu);
    // An outcome seals this one archive wrongly; the next download is sealed as always.
    const auto sealing = s.outcomes.take("FCTEL/descarcare", c.role, c.env());
    std::string xml = messageXml(*m);
    // Without an outcome the seal is `SealKind::Good`. With one, the outcome's "seal" text picks
    // the kind for this single archive.
    const std::string signature =
        s.sealer.seal(xml, sealing ? sealKindOf(sealing->text("seal")) : SealKind::Good);
    std::vector<std::pair<std::string, std::string>> entries = {
        {m->idSolicitare + ".xml", xml}, {"semnatura_" + m->idSolicitare + ".xml", signature}};
    // Fault kinds change the archive: "one" drops the signature entry, "three" adds a third file,
    // and "corrupt" damages the bytes after it is built. Any other value leaves the archive as it
    // is.
    const std::string kind = c.fault ? c.fault->zip : "";
    if (kind == "one") entries.pop_back();
    if (kind == "three") entries.push_back({"readme.txt", "Fisier in plus in arhiva"});
    std::string zip = makeZip(entries);
    if (kind == "corrupt")
        for (std::size_t i = 14; i < zip.size(); i += 7) zip[i] = static_cast<char>(zip[i] ^ 0x5A);
    c.res.status = 200;
    c.res.set_header("Content-Disposition", "attachment; filename=\"" + id + ".zip\"");
    c.res.set_content(zip, "application/zip");
}

// ANAF's XML answers: a root "header" in the service's namespace whose attributes carry the
// answer, and a child "Errors" when there is an error to tell.
std::string headerXml(const std::string& ns,
                      const std::vector<std::pair<std::string, std::string>>& attributes,
                      const std::string& error) {
    // Attribute values are escaped with `xmlEscape`; the namespace is inserted as given.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<header xmlns=\"" + ns + "\"";
    for (const auto& [name, value] : attributes)
        xml += " " + name + "=\"" + xmlEscape(value) + "\"";
    // With no error the root closes itself, so a successful answer has no `Errors` child.
    if (error.empty()) return xml + "/>\n";
    return xml + ">\n<Errors errorMessage=\"" + xmlEscape(error) + "\"/>\n</header>\n";
}

// Accepted with an index, or refused with `error` and no index; `o` may leave parts out.
std::string uploadAnswer(Standin& s, const std::string& index, const std::string& error,
                         const Outcome* o) {
    // Attributes with an empty value are never added. A refusal passes an empty index, so
    // `index_incarcare` does not appear on it. The outcome can also remove named attributes, and
    // "Errors" too.
    std::vector<std::pair<std::string, std::string>> attributes;
    const auto add = [&](const char* name, const std::string& value) {
        if (!value.empty() && !(o && o->omits(name))) attributes.emplace_back(name, value);
    };
    add("dateResponse", stamp12(s.clock.now()));
    add("ExecutionStatus", error.empty() ? "0" : "1");
    add("index_incarcare", index);
    return headerXml("mfp:anaf:dgti:spv:respUploadFisier:v1", attributes,
                     o && o->omits("Errors") ? "" : error);
}

// Accepts an invoice or message upload. Both acceptance and refusal answer with status 200; the
// difference is the `ExecutionStatus` attribute. When a test outcome is present, no parameter or
// body check runs; the outcome alone decides whether the upload is refused.
void upload(Standin& s, Call& c, bool production) {
    const std::optional<Outcome> chosen = s.outcomes.take("FCTEL/upload", c.role, c.env());
    const Outcome* o = chosen ? &*chosen : nullptr;
    const std::string standard = c.param("standard"), cif = c.param("cif");
    std::string error;
    if (o) {
        if (o->text("result") == "refused")
            error = o->text("errorMessage", "Fisierul transmis nu a putut fi preluat");
    } else if (standard != "UBL" && standard != "CN" && standard != "CII" && standard != "RASP") {
        error = "Valoarea parametrului standard=" + standard +
                " nu este valida. Valori acceptate: UBL, CN, CII, RASP";
    } else if (!isDigits(cif, 13)) {
        error = "CIF introdus= " + cif + " nu este un numar";
    } else if (c.req.has_param("extern") && c.param("extern") != "DA") {
        error = "Parametrul extern accepta doar valoarea DA";
    } else if (c.req.has_param("autofactura") && c.param("autofactura") != "DA") {
        error = "Parametrul autofactura accepta doar valoarea DA";
    } else if (c.req.body.empty()) {
        error = "Fisierul transmis este gol";
    }
    // A refusal stores nothing and uses no index.
    if (!error.empty()) return answerXml(c.res, 200, uploadAnswer(s, "", error, o));

    Upload u;
    // An index is used up only once the upload is accepted.
    u.index = s.uploads.nextIndex();
    u.cif = cif;
    std::vector<std::string> errors;
    if (o) {
        // The state SPV gives the upload later, whatever the file holds.
        u.stare = o->text("stare", "ok");
        if (u.stare == "nok")
            errors = {o->text("errorMessage",
                              "E: validari de business  eroare: factura a fost respinsa")};
    } else {
        const XmlCheck xml = checkXml(c.req.body);
        if (!xml.wellFormed)
            u.stare = "XML cu erori nepreluat de sistem";
        else if (standard == "UBL" || standard == "CN")
            errors = validateUbl(c.req.body, standard == "UBL" ? "Invoice" : "CreditNote");
        else if (standard == "CII" && xml.rootName != "CrossIndustryInvoice")
            errors = {
                "E: validari xml schema  eroare: elementul radacina trebuie sa fie "
                "CrossIndustryInvoice"};
        else if (standard == "RASP" && xml.rootName != "mesaj")
            errors = {
                "E: validari xml schema  eroare: elementul radacina al mesajului trebuie sa fie "
                "mesaj"};
        // For CII and RASP the root name is the only check, so the right root is enough to be
        // "ok".
        if (xml.wellFormed) u.stare = errors.empty() ? "ok" : "nok";
    }
    // The production mailbox gets the answer as SPV gives it: the invoice as sent, or the errors.
    if (production && u.stare == "nok")
        u.idDescarcare =
            s.mailbox
                .addDocument(
                    "ERORI FACTURA", cif, u.index,
                    "Erori de validare identificate la factura primita cu id_incarcare=" + u.index,
                    errorReportXml(u.index, cif, errors))
                .id;
    if (production && u.stare == "ok") {
        // The buyer's code is taken from the tax scheme CompanyID first, then from the legal
        // entity CompanyID. It may end up empty.
        std::string buyer =
            textAt(c.req.body, {"AccountingCustomerParty", "Party", "PartyTaxScheme", "CompanyID"});
        if (buyer.empty())
            buyer = textAt(c.req.body,
                           {"AccountingCustomerParty", "Party", "PartyLegalEntity", "CompanyID"});
        // A RASP upload is filed as a buyer message whose details name the upload index carried in
        // the message's own `mesaj` root, not the new index.
        const bool message = standard == "RASP";
        const std::string detalii =
            message ? "Mesaj transmis furnizorului pentru factura cu id_incarcare=" +
                          attributeOf(c.req.body, "mesaj", "index_incarcare")
                    : "Factura cu id_incarcare=" + u.index + " emisa de cif_emitent=" + cif +
                          " pentru cif_beneficiar=" + buyer;
        u.idDescarcare = s.mailbox
                             .addDocument(message ? "MESAJ CUMPARATOR TRANSMIS" : "FACTURA TRIMISA",
                                          cif, u.index, detalii, c.req.body)
                             .id;
    }
    // Stored after any mailbox document is added, so the stored upload carries its `idDescarcare`
    // for `uploadStatus`.
    s.uploads.put(u);
    answerXml(c.res, 200, uploadAnswer(s, u.index, "", o));
}

void uploadStatus(Standin& s, Call& c) {
    const std::string index = c.param("id_incarcare");
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string error;
    // Computed before the outcome is taken, so an outcome can reuse a known upload's download id.
    // It looks in `uploads` first. If the upload is not there, it rebuilds one from the mailbox
    // document with that upload index: "nok" for an error report, "ok" for anything else.
    const auto known = [&]() -> std::optional<Upload> {
        if (!isDigits(index, 18)) return std::nullopt;
        if (auto u = s.uploads.find(index)) return u;
        if (const auto m = s.mailbox.findByUpload(index))
            return Upload{index, m->cif, m->tip == "ERORI FACTURA" ? "nok" : "ok", m->id};
        return std::nullopt;
    }();
    // An outcome replaces the real state completely. Only the members it names appear, and the
    // index format is not checked.
    if (const auto o = s.outcomes.take("FCTEL/stareMesaj", c.role, c.env())) {
        const std::string stare = o->text("stare");
        if (!stare.empty()) attributes.emplace_back("stare", stare);
        // Unless the test names one, the message of a known upload, as for a real state.
        std::string id = o->text("id_descarcare");
        // The known id is used only when the outcome names no id and its state is "ok" or "nok".
        if (!o->has("id_descarcare") && known && (stare == "ok" || stare == "nok"))
            id = known->idDescarcare;
        if (!id.empty()) attributes.emplace_back("id_descarcare", id);
        error = o->text("errorMessage");
    } else if (!isDigits(index, 18)) {
        error = "Id_incarcare introdus= " + index + " nu este un numar intreg";
    } else if (known) {
        attributes.emplace_back("stare", known->stare);
        if (!known->idDescarcare.empty())
            attributes.emplace_back("id_descarcare", known->idDescarcare);
    } else {
        error = "Nu exista factura cu id_incarcare= " + index;
    }
    // Every answer, error or not, is status 200 in the state-message namespace.
    answerXml(c.res, 200,
              headerXml("mfp:anaf:dgti:efactura:stareMesajFactura:v1", attributes, error));
}

// Builds the JSON refusal shape used by validation and transformation: state "nok", one message,
// and a fresh trace id.
ordered_json refusal(const std::string& message) {
    return {{"stare", "nok"}, {"Messages", {{{"message", message}}}}, {"trace_id", traceId()}};
}

// Validates a UBL invoice (FACT1) or credit note (FCN). An outcome short-circuits everything,
// including the standard check.
void validate(Standin& s, Call& c, const std::string& kind) {
    if (const auto o = s.outcomes.take("FCTEL/validare", c.role, c.env())) {
        ordered_json answer = {{"stare", o->text("result")}};
        if (o->text("result") == "nok") {
            ordered_json messages = ordered_json::array();
            if (o->has("messages"))
                for (const auto& m : o->members_["messages"]) messages.push_back({{"message", m}});
            else
                messages.push_back({{"message", "E: validari de business  eroare: [BR-01]"}});
            answer["Messages"] = messages;
        }
        answer["trace_id"] = traceId();
        std::string text = jsonText(answer);
        // The "blank" flag inserts a space right after the first character of the serialized JSON.
        // Insertion is at offset 1, after the opening brace.
        if (o->flag("blank")) text.insert(1, " ");
        c.res.status = 200;
        c.res.set_content(text, "application/json");
        return;
    }
    // An unknown standard is the only 400 here; validation failures answer 200 with "nok".
    if (kind != "FACT1" && kind != "FCN")
        return answerJson(c.res, 400,
                          refusal("Standardul documentului trebuie sa fie FACT1 sau FCN"));
    const auto errors = validateUbl(c.req.body, kind == "FCN" ? "CreditNote" : "Invoice");
    if (errors.empty()) return answerJson(c.res, 200, {{"stare", "ok"}, {"trace_id", traceId()}});
    ordered_json messages = ordered_json::array();
    for (const auto& e : errors) messages.push_back({{"message", e}});
    answerJson(c.res, 200, {{"stare", "nok"}, {"Messages", messages}, {"trace_id", traceId()}});
}

// Renders an invoice as a PDF. The body is only checked for well-formed XML, not validated as UBL.
// The router has already removed a trailing "/DA" from `kind`.
void transform(Call& c, const std::string& kind) {
    if (kind != "FACT1" && kind != "FCN")
        return answerJson(c.res, 400,
                          refusal("Standardul documentului trebuie sa fie FACT1 sau FCN"));
    const XmlCheck xml = checkXml(c.req.body);
    if (!xml.wellFormed)
        return answerJson(c.res, 200,
                          refusal("Fisierul transmis nu este un XML valid: " + xml.error));
    c.res.status = 200;
    c.res.set_content(makePdf(invoiceLines(c.req.body)), "application/pdf");
}

// ANAF's check of its own seal: the invoice XML as `file`, the signature XML as `signature`,
// multipart. Valid and invalid both answer 200; only a request it cannot read is a 400.
void validateSignature(Standin& s, Call& c) {
    // All three conditions are needed: a multipart body with both named files. Anything less is
    // the 400.
    if (!c.req.is_multipart_form_data() || !c.req.has_file("file") || !c.req.has_file("signature"))
        return answerJson(c.res, 400,
                          {{"msg",
                            "Eroare tehnică: cererea trebuie să conțină fișierele file "
                            "(factura XML) și signature (semnătura XML)."}});
    const std::string document = c.req.get_file_value("file").content;
    const std::string signature = c.req.get_file_value("signature").content;
    if (s.sealer.sealed(document, signature))
        return answerJson(c.res, 200,
                          {{"msg",
                            "Fișierele încărcate au fost validate cu succes, semnătura "
                            "aparține fișierului XML."}});
    answerJson(c.res, 200,
               {{"msg",
                 "Fișierele încărcate NU au putut fi validate cu succes, semnătura nu "
                 "aparține fișierului XML sau nu este emisă de ANAF."}});
}

// Answers 405 itself on a mismatch. Callers still report the request as handled.
bool methodIs(Call& c, const char* method) {
    if (c.req.method == method) return true;
    answerJson(c.res, 405, {{"status", 405}, {"error", "Method Not Allowed"}, {"path", c.path}});
    return false;
}

}  // namespace

// Returns true when it wrote an answer, including a 405, and false to let other routes try the
// request. Roles gate routes: the SPV routes need the api or cert role, while validation,
// transformation and the signature check need the api or public role.
bool serveEfactura(Standin& s, Call& c) {
    if (c.path == "/api/validate/signature" && (c.role == "api" || c.role == "public")) {
        if (methodIs(c, "POST")) validateSignature(s, c);
        return true;
    }
    std::string rest;
    if (!fctel(c.path, rest)) return false;
    const bool production = c.path.rfind("/prod/", 0) == 0;
    const bool spv = c.role == "api" || c.role == "cert";
    const bool open = c.role == "api" || c.role == "public";
    // Returns true whether or not the method matched, because `methodIs` has already answered on a
    // mismatch.
    const auto on = [&](const char* method, auto&& serve) {
        if (methodIs(c, method)) serve();
        return true;
    };
    if (spv && rest == "listaMesajeFactura") return on("GET", [&] { listByDays(s, c); });
    if (spv && rest == "listaMesajePaginatieFactura") return on("GET", [&] { listPaged(s, c); });
    if (spv && rest == "descarcare") return on("GET", [&] { download(s, c); });
    if (spv && (rest == "upload" || rest == "uploadb2c"))
        return on("POST", [&] { upload(s, c, production); });
    if (spv && rest == "stareMesaj") return on("GET", [&] { uploadStatus(s, c); });
    if (open && rest.rfind("validare/", 0) == 0)
        return on("POST", [&] { validate(s, c, rest.substr(9)); });
    if (open && rest.rfind("transformare/", 0) == 0) {
        // Offset 13 is the length of "transformare/". "FACT1/DA" then loses its "/DA" suffix,
        // while a bare "DA" (3 characters) is kept whole.
        std::string kind = rest.substr(13);
        if (kind.size() > 3 && kind.compare(kind.size() - 3, 3, "/DA") == 0)
            kind.resize(kind.size() - 3);
        return on("POST", [&] { transform(c, kind); });
    }
    return false;
}

}  // namespace standin
