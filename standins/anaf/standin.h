#pragma once
// The stand-in's whole state, shared by the servers of every role, and the entry points of the
// handlers. Each role serves on its own port; `handle` answers a request to one of them.

#include <httplib.h>

#include <atomic>
#include <set>
#include <string>

#include "clock.h"
#include "downloads.h"
#include "faults.h"
#include "filings.h"
#include "mailbox.h"
#include "oauth_book.h"
#include "outcomes.h"
#include "rate_limit.h"
#include "request_log.h"
#include "seal.h"

namespace standin {

struct Standin {
    Standin(const MailboxOptions& mailboxOptions, std::int64_t now, std::set<std::string> tokens,
            int pageSize, const std::string& certsDir, RateSetting rateSetting = {},
            int latencyMs = 0)
        : clock(now),
          mailbox(mailboxOptions, clock),
          oauth(std::move(tokens)),
          rate(rateSetting),
          pageSize(pageSize),
          startPageSize(pageSize),
          latencyMs(latencyMs),
          startLatencyMs(latencyMs),
          sealer(certsDir) {}

    // Back to the state after start: log, faults, outcomes, filings, registrations, rate limit,
    // page size, latency, mailbox, downloads.
    void reset() {
        log.clear();
        faults.clear();
        outcomes.clear();
        rate.reset();
        oauth.reset();
        uploads.reset();
        transports.reset();
        pageSize = startPageSize;
        latencyMs = startLatencyMs;
        mailbox.reset();
        downloads.reset();
    }

    Clock clock;
    Mailbox mailbox;
    DownloadBook downloads;
    RequestLog log;
    FaultQueue faults;
    OutcomeQueue outcomes;
    OAuthBook oauth;
    RateLimit rate;
    UploadBook uploads;
    TransportBook transports;
    std::atomic<int> pageSize;
    const int startPageSize;
    std::atomic<int> latencyMs;  // added to every answer of every role but the admin interface
    const int startLatencyMs;
    std::string callbackUrl;  // the callback role's address, set before serving
    const Sealer sealer;      // ANAF's seal on the archives
};

// One request as the handlers see it.
struct Call {
    const std::string& role;
    const httplib::Request& req;
    httplib::Response& res;
    std::string path;    // decoded, repeated slashes folded
    const Fault* fault;  // a queued fault that changes the answer (zip, pages), or null
    std::string param(const char* name) const { return req.get_param_value(name); }
    // "prod" or "test", the first segment of ANAF's paths; empty elsewhere.
    std::string env() const {
        for (const char* e : {"prod", "test"})
            if (path.rfind(std::string("/") + e + "/", 0) == 0) return e;
        return {};
    }
};

void handle(Standin& s, const std::string& role, const httplib::Request& req,
            httplib::Response& res);
void installAdmin(Standin& s, httplib::Server& server);

// Each returns false when the request is not one of its own.
bool serveEfactura(Standin& s, Call& c);
bool serveEtransport(Standin& s, Call& c);
bool serveOAuth(Standin& s, Call& c);
bool serveServices(Standin& s, Call& c);

}  // namespace standin
