// Benchmark, not a test: N requests to the ANAF stand-in through platform::http::perform, with
// kept connections and with a new connection and full TLS handshake for each, in both access
// modes, beside a bare libcurl loop on one handle. Pacing is off. The certificate chooser reads
// the test store for every request, as the application's does (without its database query).
// Needs the test certificates (build/test-certs).
//
//   build/bin/http_reuse_bench [N]
#include <curl/curl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/certs/cert_store.h"
#include "platform/http/http_client.h"
#include "support/standin_process.h"

namespace {

const char* kList = "/prod/FCTEL/rest/listaMesajeFactura?zile=1&cif=41801234";

// Returns the full length, so libcurl counts each body as taken and the bytes are dropped.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each line also gives the time as a multiple of the bare loop's: 2.0 s against a 1.0 s bare loop
// prints 2.00x.
void report(const char* what, int n, double seconds, double reference) {
    std::printf("%-52s %7.2f s  %6.2f ms/request  %7.0f requests/s  %5.2fx the bare loop\n", what,
                seconds, 1000 * seconds / n, n / seconds, seconds / reference);
}

// One handle serves every request, so libcurl can keep its connection between them. Setup and
// cleanup fall outside the timed loop.
double bareLoop(const testsupport::StandinProcess& standin, int n) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_CAINFO, standin.caFile().c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // the same compressed answers as the client
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer demo-access-token");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    const std::string url = standin.url("api") + kList;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        if (curl_easy_perform(h) != CURLE_OK) throw std::runtime_error("bare loop failed");
    const double seconds = since(t0);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return seconds;
}

// loadCandidates runs inside the lambda, so the store is read again on every call. It throws when
// no candidate has serial 7A3F0001.
platform::http::CertificateChooser storeChooser(const std::string& store) {
    return [store](X509** cert, EVP_PKEY** key) {
        for (const auto& c : platform::certs::loadCandidates(store, ""))
            if (c.serialNumber == "7A3F0001") {
                // The caller owns what it receives and frees it, as main does below, so both
                // reference counts are raised before the pointers are handed over.
                X509_up_ref(c.certificate.get());
                EVP_PKEY_up_ref(c.key.get());
                *cert = c.certificate.get();
                *key = c.key.get();
                return true;
            }
        throw std::runtime_error("no certificate 7A3F0001 in " + store);
    };
}

double viaPerform(const std::string& url, const platform::http::CertificateChooser& chooser,
                  bool bearer, bool reuse, const std::string& caFile, int n) {
    platform::http::TransportSettings settings;
    settings.extraCaFile = caFile;
    settings.reuseConnections = reuse;
    platform::http::Request request;
    request.url = url;
    request.chooser = chooser;
    if (bearer) request.headers = {{"Authorization", "Bearer demo-access-token"}};
    // Kept connections are dropped before the clock starts, so each mode begins without
    // connections left by the previous one.
    platform::http::forgetConnections();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        if (platform::http::perform(request, settings).statusCode != 200)
            throw std::runtime_error("status other than 200 from " + url);
    return since(t0);
}

}  // namespace

int main(int argc, char* argv[]) {
    // A non-numeric argument makes atoi return 0, which falls through to the usage message.
    const int n = argc > 1 ? std::atoi(argv[1]) : 500;
    if (n <= 0) {
        std::fprintf(stderr, "usage: %s [N]\n", argv[0]);
        return 2;
    }
    setenv("TARVELO_ANAF_CALLS_PER_MINUTE", "0", 1);
    testsupport::StandinProcess standin;
    const std::string ca = standin.caFile();
    const auto chooser = storeChooser(standin.storeDir());
    // Bearer requests go to the "api" host and client-certificate requests to the "cert" host,
    // both for the same one-day message list.
    const std::string api = standin.url("api") + kList, cert = standin.url("cert") + kList;

    std::printf("%d requests of a one-day message list to the stand-in\n", n);
    const double bare = bareLoop(standin, n);
    report("bare libcurl loop, one handle (OAuth host)", n, bare, bare);
    report("OAuth mode, kept connections", n, viaPerform(api, chooser, true, true, ca, n), bare);
    report("OAuth mode, new connection each request", n,
           viaPerform(api, chooser, true, false, ca, n), bare);
    // Runs the chooser alone n times, so the cost of reading the store can be set against the
    // certificate-mode rows.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        X509* c = nullptr;
        EVP_PKEY* k = nullptr;
        chooser(&c, &k);
        X509_free(c);
        EVP_PKEY_free(k);
    }
    report("the certificate choice alone (reading the store)", n, since(t0), bare);
    report("certificate mode, kept connections", n, viaPerform(cert, chooser, false, true, ca, n),
           bare);
    report("certificate mode, new connection each request", n,
           viaPerform(cert, chooser, false, false, ca, n), bare);
    return 0;
}
