// e-Transport on the API and certificate hosts: declarations (notification, correction,
// deletion, confirmation, vehicle change), their state, and the list of the last days.

#include <sstream>
#include <vector>

#include "clock.h"
#include "http_util.h"
#include "standin.h"

namespace standin {
namespace {

using nlohmann::ordered_json;

// Empty pieces are dropped, so leading, trailing or doubled slashes do not shift positions.
// "/prod/ETRANSPORT/ws/v1/lista/5/x" gives seven segments starting at "prod".
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::stringstream in(path);
    std::string part;
    while (std::getline(in, part, '/'))
        if (!part.empty()) out.push_back(part);
    return out;
}

// Refusals use status 200 with a numeric `ExecutionStatus` of 1. Each message becomes its own
// `errorMessage` object.
void refuse(Standin& s, Call& c, const std::vector<std::string>& errors) {
    ordered_json list = ordered_json::array();
    for (const auto& e : errors) list.push_back({{"errorMessage", e}});
    answerJson(c.res, 200,
               {{"dateResponse", stamp12(s.clock.now())},
                {"ExecutionStatus", 1},
                {"Errors", list},
                {"trace_id", traceId()}});
}

// What a test chose, whatever the declaration holds.
void chosenUpload(Standin& s, Call& c, const Outcome& o, const std::string& cif) {
    // The "numbersAsText" flag sends `ExecutionStatus` and the index as strings instead of
    // numbers. An accepted outcome still files a declaration through `fileAccepted`, with a UIT
    // unless the "uit" flag is false.
    const std::int64_t now = s.clock.now();
    const bool refused = o.text("result") == "refused";
    const bool text = o.flag("numbersAsText");
    ordered_json answer = {{"dateResponse", stamp12(now)}};
    answer["ExecutionStatus"] =
        text ? ordered_json(refused ? "1" : "0") : ordered_json(refused ? 1 : 0);
    if (refused) {
        answer["Errors"] = {
            {{"errorMessage", o.text("errorMessage", "Declaratia nu a putut fi preluata")}}};
    } else {
        const Declaration d = s.transports.fileAccepted(cif, now, o.flag("uit", true));
        answer["index_incarcare"] =
            text ? ordered_json(d.index) : ordered_json(std::stoll(d.index));
        if (!d.uit.empty()) answer["UIT"] = d.uit;
    }
    answer["trace_id"] = traceId();
    // Omitted members are erased after the whole answer is built. Erasing a key that is absent
    // changes nothing.
    for (const char* member :
         {"dateResponse", "ExecutionStatus", "index_incarcare", "UIT", "Errors", "trace_id"})
        if (o.omits(member)) answer.erase(member);
    answerJson(c.res, 200, answer);
}

// upload/ETRANSP/{cif}/2
void upload(Standin& s, Call& c, const std::vector<std::string>& args) {
    // With an outcome, the path shape, CIF and version are not checked. The CIF is taken from the
    // third argument when there is one.
    if (const auto o = s.outcomes.take("ETRANSPORT/upload", c.role, c.env()))
        return chosenUpload(s, c, *o, args.size() > 2 ? args[2] : "");
    // The arguments must be exactly upload, ETRANSP, cif, version. The checks run in the order
    // standard, CIF, version.
    if (args.size() != 4 || args[1] != "ETRANSP")
        return refuse(s, c, {"Standardul declaratiei trebuie sa fie ETRANSP"});
    if (!isDigits(args[2], 13))
        return refuse(s, c, {"CIF introdus= " + args[2] + " nu este un numar"});
    if (args[3] != "2")
        return refuse(
            s, c,
            {"Versiunea " + args[3] + " a schemei nu este acceptata; versiunea curenta este 2"});
    Declaration d;
    const auto errors = s.transports.file(c.req.body, args[2], s.clock.now(), d);
    if (!errors.empty()) return refuse(s, c, errors);
    ordered_json answer = {{"dateResponse", stamp12(d.createdAt)},
                           {"ExecutionStatus", 0},
                           {"index_incarcare", std::stoll(d.index)}};
    // Only a notification gets a UIT in the answer; other actions answer with just the index.
    if (d.action == "notificare") answer["UIT"] = d.uit;
    answer["trace_id"] = traceId();
    answerJson(c.res, 200, answer);
}

// stareMesaj/{index}
void state(Standin& s, Call& c, const std::vector<std::string>& args) {
    // An outcome's answer contains only the members it names or does not omit.
    if (const auto o = s.outcomes.take("ETRANSPORT/stareMesaj", c.role, c.env())) {
        ordered_json answer = ordered_json::object();
        if (o->has("stare")) answer["stare"] = o->text("stare");
        if (!o->omits("dateResponse")) answer["dateResponse"] = stamp12(s.clock.now());
        if (o->has("errorMessage"))
            answer["Errors"] = {{{"errorMessage", o->text("errorMessage")}}};
        if (!o->omits("trace_id")) answer["trace_id"] = traceId();
        return answerJson(c.res, 200, answer);
    }
    // The index is read only when the path has exactly one argument after "stareMesaj". An index
    // in the wrong format skips the lookup and is reported as unknown.
    const std::string index = args.size() == 2 ? args[1] : "";
    const auto d = isDigits(index, 18) ? s.transports.find(index) : std::nullopt;
    // An unknown index still answers 200, with state "nok" and an error.
    ordered_json answer = {{"stare", d ? d->stare : "nok"},
                           {"dateResponse", stamp12(s.clock.now())}};
    if (!d)
        answer["Errors"] = {{{"errorMessage", "Nu exista declaratie cu index_incarcare=" + index}}};
    else if (!d->errors.empty())
        answer["Errors"] = d->errors;
    answer["trace_id"] = traceId();
    answerJson(c.res, 200, answer);
}

// lista/{zile}/{cif}
void list(Standin& s, Call& c, const std::vector<std::string>& args) {
    // A wrong argument count sets days to 0, so it is reported as a bad day count before the CIF
    // is looked at.
    const long long days = args.size() == 3 ? toNumber(args[1], 1, 60, 0) : 0;
    const std::string cif = args.size() == 3 ? args[2] : "";
    const auto chosen = s.outcomes.take("ETRANSPORT/lista", c.role, c.env());
    const auto error = [&](const std::string& message) {
        answerJson(c.res, 200,
                   {{"Errors", {{{"errorMessage", message}}}}, {"trace_id", traceId()}});
    };
    // The outcome is taken before validation, so an outcome error wins over bad arguments. Error
    // answers carry no `dateResponse`.
    if (chosen && chosen->has("errorMessage")) return error(chosen->text("errorMessage"));
    if (days == 0) return error("Numarul de zile trebuie sa fie intre 1 si 60");
    if (!isDigits(cif, 13)) return error("CIF introdus= " + cif + " nu este un numar");
    ordered_json mesaje = ordered_json::array();
    // Declarations for the CIF created since `days` times 86400 seconds before now.
    for (const auto& d : s.transports.since(cif, s.clock.now() - days * 86400))
        mesaje.push_back({{"uit", d.uit},
                          {"cod_decl", d.cif},
                          {"ref_decl", d.reference},
                          {"sursa", "ETRANSP"},
                          {"id_incarcare", d.index},
                          {"data_creare", stamp12(d.createdAt)},
                          {"tip_op", d.action},
                          {"stare", d.stare},
                          {"nr_veh", d.vehicle}});
    ordered_json answer = {{"mesaje", mesaje},
                           {"serial", "1234AA456"},
                           {"cui", cif},
                           {"titlu", "Lista Mesaje"},
                           {"trace_id", traceId()}};
    // An outcome may remove only `mesaje` and `trace_id`.
    if (chosen)
        for (const char* member : {"mesaje", "trace_id"})
            if (chosen->omits(member)) answer.erase(member);
    answerJson(c.res, 200, answer);
}

}  // namespace

// Returns false for other roles, other path shapes or unknown operations, so other routes can try
// them. The size check of at least 5 segments guarantees that `args[0]` exists.
bool serveEtransport(Standin& s, Call& c) {
    if (c.role != "api" && c.role != "cert") return false;
    const auto parts = segments(c.path);
    if (parts.size() < 5 || (parts[0] != "prod" && parts[0] != "test") ||
        parts[1] != "ETRANSPORT" || parts[2] != "ws" || parts[3] != "v1")
        return false;
    const std::vector<std::string> args(parts.begin() + 4, parts.end());
    const std::string& op = args[0];
    // Upload needs POST and the other operations GET. Unknown operations are rejected before the
    // method check, so they never get a 405.
    const char* method = op == "upload" ? "POST" : "GET";
    if (op != "upload" && op != "stareMesaj" && op != "lista") return false;
    if (c.req.method != method) {
        answerJson(c.res, 405,
                   {{"status", 405}, {"error", "Method Not Allowed"}, {"path", c.path}});
        return true;
    }
    if (op == "upload")
        upload(s, c, args);
    else if (op == "stareMesaj")
        state(s, c, args);
    else
        list(s, c, args);
    return true;
}

}  // namespace standin
