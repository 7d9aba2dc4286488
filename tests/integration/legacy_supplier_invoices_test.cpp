// The work of the older supplier-invoice screens without their widgets: how the list by period
// reads each answer ANAF may give, over HTTPS against the stand-in.
#include "sync/legacy_supplier_invoices.h"

#include <gtest/gtest.h>

#include "support/retrieval_fixture.h"
#include "support/test_helpers.h"

namespace {

struct Lines : legacy_invoices::Log {
    std::vector<std::string> lines;
    void line(const std::string& text) override { lines.push_back(text); }
};

int listRequests(const nlohmann::json& requests) {
    int n = 0;
    for (const auto& r : requests)
        n += std::string(r["path"]).find("listaMesajePaginatieFactura") != std::string::npos;
    return n;
}

}  // namespace

TEST(LegacySupplierInvoices, ListByPeriodReadsEachFormOfAnswer) {
    testsupport::RetrievalFixture f;
    const nlohmann::json entry = f.standin.addMessages(1)[0];
    const std::string page =
        nlohmann::json{{"numar_total_pagini", "2"}, {"mesaje", {entry}}}.dump();
    const struct {
        const char* name;
        std::vector<nlohmann::json> faults;
        int requests, rows;
        std::string error;
    } cases[] = {
        // the page count sent as text is read; each page's entries are appended
        {"count as text", {{{"body", page}}, {{"body", page}}}, 2, 2, testsupport::kNoError},
        // an answer without a count is the last page
        {"no count",
         {{{"body", nlohmann::json{{"mesaje", {entry}}}.dump()}}},
         1,
         1,
         testsupport::kNoError},
        {"not JSON",
         {{{"body", "<html/>"}, {"contentType", "text/html"}}},
         1,
         0,
         "Raspunsul ANAF nu este un obiect JSON: <html/>"},
        // the OAuth gateway's error form fails with its first message
        {"Errors",
         {{{"body", R"({"Errors":[{"errorMessage":"Token invalid"}]})"}}},
         1,
         0,
         "Token invalid"},
        // a later page refused by its status is one line, the walk goes on
        {"status on page 2",
         {{{"body", nlohmann::json{{"numar_total_pagini", 3}, {"mesaje", {entry}}}.dump()}},
          {{"status", 503}, {"body", "{}"}},
          {{"body", page}}},
         3,
         2,
         testsupport::kNoError},
    };
    for (const auto& c : cases) {
        f.standin.clearLog();
        for (auto fault : c.faults) {
            fault["path"] = "/prod/FCTEL/rest/listaMesajePaginatieFactura";
            f.standin.fault(fault);
        }
        legacy_invoices::SupplierInvoices work(*f.db.dm, *f.anaf,
                                               legacy_invoices::AccessMode::Certificate);
        auto list = legacy_invoices::messageListTable();
        Lines log;
        const auto now = platform::time::localNow();
        EXPECT_EQ(testsupport::errorOf([&] {
                      work.listByPeriod(list, "prod", now - std::chrono::days(60), now, log);
                  }),
                  c.error)
            << c.name;
        EXPECT_EQ(listRequests(f.standin.requests()), c.requests) << c.name;
        EXPECT_EQ(list.rowCount(), c.rows) << c.name;
        if (std::string(c.name) == "status on page 2") {
            EXPECT_EQ(log.lines, std::vector<std::string>{"StatusCode=503"});
        }
        f.standin.clearFaults();
    }
}
