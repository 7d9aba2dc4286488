// Every request of every role passes here: it waits the set latency, it is logged, ANAF's rate
// limit may refuse it, a queued fault may answer it, the API host checks the bearer token, and then
// the role's handlers answer.

#include <chrono>
#include <thread>

#include "big_answers.h"
#include "clock.h"
#include "http_util.h"
#include "standin.h"

namespace standin {
namespace {

std::string foldSlashes(const std::string& path) {
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
}

// Answers the request from the fault when the fault says so.
bool applyFault(const Fault& f, const Call& c) {
    // With stallAfterBytes the wait comes later, inside the answer.
    if (f.delayMs > 0 && f.stallAfterBytes < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
    if (f.drop) {
        dropConnection(c.req);
        return true;
    }
    if (!f.eroare.empty()) {
        const bool download = c.path.find("/descarcare") != std::string::npos;
        answerJson(
            c.res, f.status ? f.status : 200,
            {{"eroare", f.eroare}, {"titlu", download ? "Descarcare mesaj" : "Lista Mesaje"}});
        return true;
    }
    if (f.answersItself()) {
        const std::string type = f.contentType.empty() ? "application/json" : f.contentType;
        c.res.status = f.status ? f.status : 200;
        if (f.gzipBytes)
            answerGzipFiller(c.res, f.gzipBytes, type);
        else if (f.bodyBytes)
            answerFiller(c.res, f.bodyBytes, type);
        else
            c.res.set_content(f.body, type);
        return true;
    }
    return false;
}

void gatewayError(httplib::Response& res, int status, const std::string& message) {
    answerJson(
        res, status,
        {{"Errors", {{{"errorMessage", message}}}}, {"status", status}, {"trace_id", traceId()}});
}

// The OAuth gateway in front of the API host, and the certificate host's own check.
bool authorized(Standin& s, const Call& c) {
    if (c.role == "cert" && peerSerial(c.req).empty()) {
        // The handshake already demands a certificate; this only guards a misconfigured server.
        gatewayError(c.res, 403, "Accesul necesita un certificat digital calificat");
        return false;
    }
    if (c.role != "api") return true;
    const std::string auth = c.req.get_header_value("Authorization");
    const bool bearer = auth.size() > 7 && auth.compare(0, 7, "Bearer ") == 0;
    if (!bearer) {
        c.res.set_header("WWW-Authenticate", "Bearer realm=\"anaf\"");
        gatewayError(c.res, 401, "Lipseste tokenul de acces (Authorization: Bearer)");
        return false;
    }
    if (!s.oauth.accepts(auth.substr(7))) {
        c.res.set_header("WWW-Authenticate", "Bearer realm=\"anaf\", error=\"invalid_token\"");
        gatewayError(c.res, 403, "Tokenul de acces este invalid, expirat sau revocat");
        return false;
    }
    return true;
}

// ANAF's own services are limited, all their clients together as one application; the time
// services and the callback are not ANAF's.
bool withinLimit(Standin& s, const Call& c) {
    if (c.role != "api" && c.role != "cert" && c.role != "public" && c.role != "login" &&
        c.role != "contribuabili")
        return true;
    int retryAfter = 0;
    if (s.rate.admit(retryAfter)) return true;
    const RateSetting limit = s.rate.setting();
    c.res.set_header("Retry-After", std::to_string(retryAfter));
    gatewayError(c.res, 429,
                 "Limita de apeluri a fost depasita: cel mult " + std::to_string(limit.calls) +
                     " apeluri in " + std::to_string(limit.seconds) + " secunde");
    return false;
}

void answer(Standin& s, Call& c) {
    if (c.fault && applyFault(*c.fault, c)) return;
    if (!authorized(s, c)) return;
    if (serveEfactura(s, c) || serveEtransport(s, c) || serveOAuth(s, c) || serveServices(s, c))
        return;
    answerJson(c.res, 404,
               {{"timestamp", formatLocal(s.clock.now(), "%Y-%m-%dT%H:%M:%S")},
                {"status", 404},
                {"error", "Not Found"},
                {"message", "No message available"},
                {"path", c.path}});
}

}  // namespace

void handle(Standin& s, const std::string& role, const httplib::Request& req,
            httplib::Response& res) {
    // The way across the internet and back, before anything else: a refusal takes as long.
    if (const int latency = s.latencyMs.load(); latency > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    Connection& connection = currentConnection();
    ++connection.requests;
    s.log.record(role, req, peerSerial(req), connection.id, connection.requests);
    Call c{role, req, res, foldSlashes(req.path), nullptr};
    // A call over the limit never reaches the service, so it leaves the faults queued.
    if (!withinLimit(s, c)) return;
    const std::optional<Fault> fault = s.faults.take(role, req.method, req.path);
    c.fault = fault ? &*fault : nullptr;
    answer(s, c);
    if (fault && fault->stallAfterBytes >= 0 && !fault->drop)
        stallAnswer(res, static_cast<std::uint64_t>(fault->stallAfterBytes), fault->delayMs);
}

}  // namespace standin
