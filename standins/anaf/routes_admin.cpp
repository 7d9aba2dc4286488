// The admin interface (plain HTTP on loopback) through which tests steer the stand-in: the
// request log, faults, chosen outcomes, new messages, tokens, OAuth clients, page size, rate
// limit and its counts, latency, reset.
// README.md lists the calls.

#include <algorithm>

#include "http_util.h"
#include "standin.h"

namespace standin {
namespace {

using nlohmann::json;

// The only values addMessages accepts for tip.
const char* const kTypes[] = {"FACTURA PRIMITA", "FACTURA TRIMISA", "ERORI FACTURA",
                              "MESAJ CUMPARATOR PRIMIT", "MESAJ CUMPARATOR TRANSMIS"};

void ok(httplib::Response& res,
        const nlohmann::ordered_json& body = nlohmann::ordered_json::object()) {
    answerJson(res, 200, body);
}

// Every refusal is a 400 with the reason in "error".
void bad(httplib::Response& res, const std::string& why) { answerJson(res, 400, {{"error", why}}); }

// The request's JSON object; an empty body reads as {}.
bool object(const httplib::Request& req, httplib::Response& res, json& out) {
    // Parsing without exceptions gives a discarded value on bad JSON, which is not an object and
    // so is refused like an array or a number.
    out = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
    if (out.is_object()) return true;
    bad(res, "the body must be a JSON object");
    return false;
}

// False when the key is missing or not a string, leaving out as it was, so callers can preset a
// default.
bool text(const json& j, const char* key, std::string& out) {
    if (!j.contains(key)) return false;
    if (!j[key].is_string()) return false;
    out = j[key].get<std::string>();
    return true;
}

void addMessages(Standin& s, const httplib::Request& req, httplib::Response& res) {
    json j;
    if (!object(req, res, j)) return;
    // count defaults to 1; its range is checked on the long long before get<int> is used.
    const json count = j.value("count", json(1));
    std::string tip = "FACTURA PRIMITA", cif;
    if (!count.is_number_integer() || count.get<long long>() < 1 || count.get<long long>() > 100000)
        return bad(res, "count: 1 to 100000");
    // tip defaults to FACTURA PRIMITA; a given tip must be a string among kTypes.
    if (j.contains("tip") &&
        (!text(j, "tip", tip) ||
         std::find(std::begin(kTypes), std::end(kTypes), tip) == std::end(kTypes)))
        return bad(res, "tip: one of the five SPV message types");
    // cif stays empty when not given and is passed to the mailbox that way.
    if (j.contains("cif") && (!text(j, "cif", cif) || !isDigits(cif, 13)))
        return bad(res, "cif: digits");
    // ordered_json keeps the members in the answer in the order written here.
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    for (const auto& m : s.mailbox.add(count.get<int>(), tip, cif))
        added.push_back({{"data_creare", m.dataCreare},
                         {"cif", m.cif},
                         {"id_solicitare", m.idSolicitare},
                         {"detalii", m.detalii},
                         {"tip", m.tip},
                         {"id", m.id}});
    ok(res, added);
}

// revoke wins over token, and token over issuing; a body with neither gets a fresh pair.
void tokens(Standin& s, const httplib::Request& req, httplib::Response& res) {
    json j;
    if (!object(req, res, j)) return;
    std::string token;
    if (j.contains("revoke")) {
        if (!text(j, "revoke", token) || token.empty()) return bad(res, "revoke: a token");
        s.oauth.revoke(token);
        return ok(res, {{"revoked", token}});
    }
    if (j.contains("token")) {
        if (!text(j, "token", token) || token.empty()) return bad(res, "token: a non-empty text");
        s.oauth.allow(token);
        return ok(res, {{"access_token", token}});
    }
    // client stays "admin" when client_id is missing or not a string.
    std::string client = "admin";
    text(j, "client_id", client);
    // The new access token is accepted from now on; the pair is stamped with s.clock's time.
    const auto [access, refresh] = s.oauth.issue(client, s.clock.now());
    ok(res, {{"access_token", access}, {"refresh_token", refresh}});
}

// {"id", "expired": true, "spent": N}: the message can no longer be downloaded, or has N
// downloads spent today; answers the message's state.
void downloadState(Standin& s, const httplib::Request& req, httplib::Response& res) {
    json j;
    if (!object(req, res, j)) return;
    std::string id;
    if (!text(j, "id", id) || !s.mailbox.find(id)) return bad(res, "id: a message of the mailbox");
    // The spent count is set and read for the current local day.
    const std::int64_t today = startOfLocalDay(s.clock.now());
    // Both keys may come in one request, with expiry applied first; a request with neither only
    // reports the state.
    if (j.contains("expired")) {
        // Only true is accepted: a message cannot be made downloadable again.
        if (!j["expired"].is_boolean() || !j["expired"].get<bool>())
            return bad(res, "expired: true (a message does not come back)");
        s.downloads.expire(id);
    }
    if (j.contains("spent")) {
        const json spent = j["spent"];
        if (!spent.is_number_integer() || spent.get<long long>() < 0 ||
            spent.get<long long>() > DownloadBook::kPerDay)
            return bad(res, "spent: 0 to 10");
        s.downloads.setSpent(id, today, spent.get<int>());
    }
    ok(res,
       {{"id", id}, {"expired", s.downloads.expired(id)}, {"spent", s.downloads.spent(id, today)}});
}

void clients(Standin& s, const httplib::Request& req, httplib::Response& res) {
    json j;
    if (!object(req, res, j)) return;
    std::string id, secret, redirect;
    // All three must be non-empty strings; registering an existing client_id replaces it.
    if (!text(j, "client_id", id) || id.empty() || !text(j, "client_secret", secret) ||
        secret.empty() || !text(j, "redirect_uri", redirect) || redirect.empty())
        return bad(res, "client_id, client_secret and redirect_uri are required");
    s.oauth.registerClient(id, {secret, redirect});
    ok(res);
}

}  // namespace

// Every handler captures s by reference, so s must outlive the server.
void installAdmin(Standin& s, httplib::Server& server) {
    server.Get("/admin/requests", [&s](const httplib::Request&, httplib::Response& res) {
        res.set_content(s.log.dump(), "application/json");
    });
    server.Post("/admin/clear-log", [&s](const httplib::Request&, httplib::Response& res) {
        s.log.clear();
        ok(res);
    });
    server.Post("/admin/reset", [&s](const httplib::Request&, httplib::Response& res) {
        s.reset();
        ok(res);
    });
    server.Post("/admin/fault", [&s](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        // A body that is not JSON reaches Fault::fromJson as a discarded value, and the error it
        // gives goes back in the 400 answer.
        auto fault = Fault::fromJson(json::parse(req.body, nullptr, false), error);
        if (!fault) return bad(res, error);
        // Faults queue in push order; handle takes one only for requests within the rate limit.
        s.faults.push(std::move(*fault));
        ok(res);
    });
    server.Get("/admin/faults", [&s](const httplib::Request&, httplib::Response& res) {
        res.set_content(s.faults.list().dump(), "application/json");
    });
    server.Post("/admin/clear-faults", [&s](const httplib::Request&, httplib::Response& res) {
        s.faults.clear();
        ok(res);
    });
    server.Post("/admin/outcome", [&s](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        // Outcome::fromJson refuses anything but an object with a string call, so a body that is
        // not JSON ends here with that message.
        auto outcome = Outcome::fromJson(json::parse(req.body, nullptr, false), error);
        if (!outcome) return bad(res, error);
        s.outcomes.push(std::move(*outcome));
        ok(res);
    });
    server.Get("/admin/outcomes", [&s](const httplib::Request&, httplib::Response& res) {
        res.set_content(s.outcomes.list().dump(), "application/json");
    });
    server.Post("/admin/clear-outcomes", [&s](const httplib::Request&, httplib::Response& res) {
        s.outcomes.clear();
        ok(res);
    });
    server.Post("/admin/messages", [&s](const httplib::Request& req, httplib::Response& res) {
        addMessages(s, req, res);
    });
    server.Post("/admin/downloads", [&s](const httplib::Request& req, httplib::Response& res) {
        downloadState(s, req, res);
    });
    server.Post("/admin/tokens",
                [&s](const httplib::Request& req, httplib::Response& res) { tokens(s, req, res); });
    server.Post("/admin/clients", [&s](const httplib::Request& req, httplib::Response& res) {
        clients(s, req, res);
    });
    server.Get("/admin/rate-limit", [&s](const httplib::Request&, httplib::Response& res) {
        // Setting and counts are read under separate locks, so a call admitted between the two
        // reads can show in the counts.
        const RateSetting r = s.rate.setting();
        const RateCounts n = s.rate.counts();
        ok(res, {{"calls", r.calls},
                 {"seconds", r.seconds},
                 {"served", n.served},
                 {"refused", n.refused}});
    });
    server.Post("/admin/rate-limit", [&s](const httplib::Request& req, httplib::Response& res) {
        json j;
        if (!object(req, res, j)) return;
        // calls has no default: a missing one reads as null and is refused; seconds defaults to
        // 60.
        const json calls = j.value("calls", json()), seconds = j.value("seconds", json(60));
        if (!calls.is_number_integer() || calls.get<long long>() < 0 ||
            calls.get<long long>() > 100000000)
            return bad(res, "calls: 0 (no limit) to 100000000");
        if (!seconds.is_number_integer() || seconds.get<long long>() < 1 ||
            seconds.get<long long>() > 86400)
            return bad(res, "seconds: 1 to 86400");
        // Unknown members are checked only after both values pass.
        for (const auto& [key, value] : j.items())
            if (key != "calls" && key != "seconds")
                return bad(res, "unknown member \"" + key + "\"");
        // set empties the window and the served and refused counts.
        s.rate.set({calls.get<int>(), seconds.get<int>()});
        ok(res);
    });
    server.Get("/admin/latency", [&s](const httplib::Request&, httplib::Response& res) {
        ok(res, {{"ms", s.latencyMs.load()}});
    });
    server.Post("/admin/latency", [&s](const httplib::Request& req, httplib::Response& res) {
        json j;
        if (!object(req, res, j)) return;
        // ms is required, as a missing one reads as null.
        const json ms = j.value("ms", json());
        if (!ms.is_number_integer() || ms.get<long long>() < 0 || ms.get<long long>() > 600000)
            return bad(res, "ms: 0 to 600000");
        // handle sleeps this many milliseconds before it logs each later request, on every role.
        s.latencyMs = ms.get<int>();
        ok(res);
    });
    server.Post("/admin/page-size", [&s](const httplib::Request& req, httplib::Response& res) {
        json j;
        if (!object(req, res, j)) return;
        const json size = j.value("size", json());
        if (!size.is_number_integer() || size.get<long long>() < 1 ||
            size.get<long long>() > 100000)
            return bad(res, "size: 1 to 100000");
        s.pageSize = size.get<int>();
        ok(res);
    });
}

}  // namespace standin
