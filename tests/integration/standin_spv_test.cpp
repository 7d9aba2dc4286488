// What the ANAF stand-in serves: a deterministic SPV mailbox paged like ANAF's, message archives,
// uploads answered by status and new messages, validation, a PDF that poppler reads, e-Transport
// declarations, the OAuth code flow, and the taxpayer and time services.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "platform/zip/zip_reader.h"
#include "support/standin_process.h"

using nlohmann::json;
using testsupport::StandinOptions;
using testsupport::StandinProcess;
using testsupport::WireAnswer;
using testsupport::WireRequest;

namespace {

const std::string kBearer = "Authorization: Bearer demo-access-token";

WireAnswer api(const StandinProcess& s, const std::string& target,
               const std::string& method = "GET", const std::string& body = {}) {
    return wireCall(s, {s.url("api") + target, method, body, {kBearer}});
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string pagedTarget(long long from, long long to, int page, const std::string& extra = {}) {
    return "/prod/FCTEL/rest/listaMesajePaginatieFactura?startTime=" + std::to_string(from) +
           "&endTime=" + std::to_string(to) + "&cif=41801234&pagina=" + std::to_string(page) +
           extra;
}

struct Download {
    std::string xml, signature;
    std::vector<std::string> names;
};

Download download(const StandinProcess& s, const json& entry) {
    const WireAnswer a = api(s, "/prod/FCTEL/rest/descarcare?id=" + entry["id"].get<std::string>());
    EXPECT_EQ(a.contentType, "application/zip");
    platform::zip::Archive zip(
        {reinterpret_cast<const unsigned char*>(a.body.data()), a.body.size()});
    const std::string index = entry["id_solicitare"];
    return {zip.readText(index + ".xml"), zip.readText("semnatura_" + index + ".xml"),
            zip.entryNames()};
}

// Every message of the period, walking the pages as the retrieval run does.
std::vector<json> allMessages(const StandinProcess& s, long long from, long long to, int& pages) {
    std::vector<json> out;
    pages = 1;
    for (int p = 1; p <= pages; ++p) {
        const json page = json::parse(api(s, pagedTarget(from, to, p)).body);
        pages = page.at("numar_total_pagini").get<int>();
        for (const auto& m : page.at("mesaje")) out.push_back(m);
    }
    return out;
}

// An attribute of ANAF's XML answers as the client reads it: absent reads as empty.
std::string attribute(const std::string& xml, const std::string& name) {
    const auto at = xml.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    const auto from = at + name.size() + 3;
    return xml.substr(from, xml.find('"', from) - from);
}

std::string pdfText(const std::string& pdf) {
    const std::string file =
        std::string(TARVELO_BINARY_DIR) + "/standin-" + std::to_string(getpid()) + ".pdf";
    std::ofstream(file, std::ios::binary) << pdf;
    std::string text;
    if (FILE* p = popen(("pdftotext -q '" + file + "' - 2>&1").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
        if (pclose(p) != 0) text = "pdftotext refused the file: " + text;
    }
    std::remove(file.c_str());
    return text;
}

}  // namespace

TEST(StandinMailbox, PagesCoverThePeriodOnceInCreationOrderAndTheSeedFixesEverything) {
    StandinOptions options;
    options.messages = 300;
    options.pageSize = 70;
    options.now = nowMs() / 1000;  // the twin below must start from the same moment
    StandinProcess s(options);
    const long long to = nowMs(), from = to - 60LL * 86400 * 1000;
    int pages = 0;
    const auto messages = allMessages(s, from, to, pages);
    EXPECT_EQ(pages, 5);
    EXPECT_EQ(messages.size(), 300u);
    std::set<std::string> ids;
    std::map<std::string, int> types;
    for (size_t i = 0; i < messages.size(); ++i) {
        ids.insert(messages[i]["id"].get<std::string>());
        ++types[messages[i]["tip"]];
        EXPECT_EQ(messages[i]["data_creare"].get<std::string>().size(), 12u);
        if (i) {
            EXPECT_LE(messages[i - 1]["data_creare"], messages[i]["data_creare"]);
        }
    }
    EXPECT_EQ(ids.size(), 300u);
    EXPECT_EQ(types.size(), 5u) << "all five message types";

    const auto eroare = [&](const std::string& target) {
        return json::parse(api(s, target).body).value("eroare", "");
    };
    EXPECT_EQ(eroare(pagedTarget(from, to, 6)),
              "Pagina solicitata 6 este mai mare decat numarul total de pagini 5");
    EXPECT_EQ(eroare(pagedTarget(from - 86400000, from - 3600000, 1)),
              "Nu exista mesaje in intervalul selectat");
    EXPECT_EQ(eroare(pagedTarget(to, from, 1)), "endTime nu poate fi mai mic decat startTime");
    EXPECT_EQ(eroare("/prod/FCTEL/rest/listaMesajeFactura?zile=61&cif=41801234"),
              "Numarul de zile trebuie sa fie intre 1 si 60");
    EXPECT_EQ(eroare("/prod/FCTEL/rest/listaMesajeFactura?zile=5&cif=4180123X"),
              "CIF introdus= 4180123X nu este un numar");
    EXPECT_EQ(eroare("/prod/FCTEL/rest/listaMesajeFactura?zile=60&cif=8000000000"),
              "Nu aveti drept in SPV pentru CIF=8000000000");
    EXPECT_NE(eroare("/prod/FCTEL/rest/listaMesajeFactura?zile=60&cif=41801234")
                  .find("Folositi endpoint-ul cu paginatie"),
              std::string::npos);
    // ANAF's "filtru": only received invoices
    const json received = json::parse(api(s, pagedTarget(from, to, 1, "&filtru=P")).body);
    EXPECT_EQ(received["numar_total_inregistrari"], types["FACTURA PRIMITA"]);
    for (const auto& m : received["mesaje"]) EXPECT_EQ(m["tip"], "FACTURA PRIMITA");

    // the same seed and start give the same mailbox and the same archive bytes; another seed does
    // not
    StandinProcess twin(options);
    const std::string target = pagedTarget(from, to, 2);
    EXPECT_EQ(api(twin, target).body, api(s, target).body);
    const std::string one =
        "/prod/FCTEL/rest/descarcare?id=" + messages[0]["id"].get<std::string>();
    EXPECT_EQ(api(twin, one).body, api(s, one).body);
    options.seed = 8;
    StandinProcess other(options);
    EXPECT_NE(api(other, target).body, api(s, target).body);
}

TEST(StandinMailbox, EachArchiveHoldsTheMessageAndItsSignatureAndInvoicesPassValidation) {
    StandinOptions options;
    options.messages = 400;
    StandinProcess s(options);
    int pages = 0;
    const auto messages = allMessages(s, nowMs() - 60LL * 86400 * 1000, nowMs(), pages);
    int invoices = 0, credit = 0, eur = 0, rounding = 0, prefixed = 0;
    std::set<std::string> seen;
    for (const auto& m : messages) {
        const std::string tip = m["tip"], index = m["id_solicitare"];
        if (tip != "FACTURA PRIMITA" && seen.count(tip))
            continue;  // every received invoice, one of the others
        seen.insert(tip);
        const Download d = download(s, m);
        EXPECT_EQ(d.names,
                  (std::vector<std::string>{index + ".xml", "semnatura_" + index + ".xml"}));
        EXPECT_NE(d.signature.find("<DigestValue>"), std::string::npos);
        if (tip == "ERORI FACTURA") {
            EXPECT_NE(d.xml.find("<Error errorMessage=\"E: "), std::string::npos);
        }
        if (tip.rfind("MESAJ CUMPARATOR", 0) == 0) {
            EXPECT_NE(d.xml.find("index_incarcare=\"" + index), std::string::npos);
        }
        if (tip != "FACTURA PRIMITA" && tip != "FACTURA TRIMISA") continue;
        ++invoices;
        const bool isCredit = d.xml.find("CreditNote xmlns") != std::string::npos;
        credit += isCredit;
        eur += d.xml.find("<cbc:DocumentCurrencyCode>EUR") != std::string::npos;
        rounding += d.xml.find("PayableRoundingAmount") != std::string::npos;
        prefixed += d.xml.find("<ubl:") != std::string::npos;
        const WireAnswer v = wireCall(
            s, {s.url("public") + "/prod/FCTEL/rest/validare/" + (isCredit ? "FCN" : "FACT1"),
                "POST",
                d.xml,
                {"Content-Type: text/plain"}});
        EXPECT_EQ(v.body.substr(1, 12), "\"stare\":\"ok\"") << v.body << "\n"
                                                            << d.xml.substr(0, 400);
        if (tip == "FACTURA PRIMITA") {
            EXPECT_NE(m["detalii"].get<std::string>().find("pentru cif_beneficiar=41801234"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_GT(invoices, 150);
    for (int kind : {credit, eur, rounding, prefixed})
        EXPECT_GT(kind, 3) << "too few of some kind of invoice";

    EXPECT_EQ(json::parse(api(s, "/prod/FCTEL/rest/descarcare?id=3999999999").body)["eroare"],
              "Pentru id=3999999999 nu exista inregistrat niciun mesaj");
    EXPECT_EQ(json::parse(api(s, "/prod/FCTEL/rest/descarcare?id=12a").body)["eroare"],
              "Id descarcare introdus= 12a nu este un numar intreg");
}

// ANAF's two refusals of a download, both with status 200: the 11th download of a message on one
// day, and a message past its 60 days of download.
TEST(StandinMailbox, TenDownloadsOfAMessageADayThenTheLimitAndAnExpiredOneNeverAgain) {
    StandinOptions options;
    options.messages = 3;
    StandinProcess s(options);
    const auto added = s.addMessages(2);
    const std::string one = added[0]["id"], other = added[1]["id"];
    const std::string descarcare = "/prod/FCTEL/rest/descarcare?id=";
    const std::string limit =
        R"({"eroare":"S-au facut deja 10 descarcari de mesaj in cursul zilei","titlu":"Descarcare mesaj"})";
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(api(s, descarcare + one).contentType, "application/zip") << i;
    const WireAnswer refused = api(s, descarcare + one);
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(refused.body, limit);
    EXPECT_EQ(api(s, descarcare + other).contentType, "application/zip");  // counted per message
    EXPECT_EQ(s.spendDownloads(other, 10)["spent"], 10);
    EXPECT_EQ(api(s, descarcare + other).body, limit);
    EXPECT_EQ(s.spendDownloads(one, 9)["spent"], 9);
    EXPECT_EQ(api(s, descarcare + one).contentType, "application/zip");
    EXPECT_EQ(api(s, descarcare + one).body, limit);

    EXPECT_EQ(s.expireMessage(other)["expired"], true);
    EXPECT_EQ(
        api(s, descarcare + other).body,
        R"({"eroare":"Fisierul nu mai poate fi descarcat pentru ca a trecut perioada de 60 de zile in care este disponibil"})");
    s.spendDownloads(other, 0);
    EXPECT_NE(api(s, descarcare + other).body.find("60 de zile"), std::string::npos);
    EXPECT_THROW(s.spendDownloads("3999999999", 1), std::exception);  // not a message
}

TEST(StandinUpload, AnUploadIsAnsweredByItsStatusAndBySpvMessages) {
    StandinProcess s;
    const json sent = s.addMessages(1, "FACTURA TRIMISA")[0];
    const std::string invoice = download(s, sent).xml;
    const auto upload = [&](const std::string& query, const std::string& body,
                            const std::string& env = "prod") {
        return api(s, "/" + env + "/FCTEL/rest/upload" + query, "POST", body).body;
    };
    const auto status = [&](const std::string& index) {
        return api(s, "/prod/FCTEL/rest/stareMesaj?id_incarcare=" + index).body;
    };

    const std::string accepted = upload("?standard=UBL&cif=41801234&extern=DA", invoice);
    EXPECT_EQ(attribute(accepted, "ExecutionStatus"), "0");
    EXPECT_EQ(attribute(accepted, "dateResponse").size(), 12u);
    const std::string index = attribute(accepted, "index_incarcare");
    const std::string ok = status(index);
    EXPECT_EQ(attribute(ok, "stare"), "ok");
    // the invoice comes back from SPV as sent, as a "FACTURA TRIMISA" of the upload index
    const json answer = {{"id", attribute(ok, "id_descarcare")}, {"id_solicitare", index}};
    EXPECT_EQ(download(s, answer).xml, invoice);

    const std::string refused =
        attribute(upload("?standard=UBL&cif=41801234", "<Invoice><cbc:ID>X</cbc:ID></Invoice>"),
                  "index_incarcare");
    const std::string nok = status(refused);
    EXPECT_EQ(attribute(nok, "stare"), "nok");
    EXPECT_NE(download(s, {{"id", attribute(nok, "id_descarcare")}, {"id_solicitare", refused}})
                  .xml.find("[BR-RO-010]"),
              std::string::npos);
    EXPECT_EQ(attribute(status(attribute(upload("?standard=UBL&cif=41801234", "nu este xml"),
                                         "index_incarcare")),
                        "stare"),
              "XML cu erori nepreluat de sistem");

    // refused at the door: ExecutionStatus 1, an Errors child, no index
    for (const std::string query :
         {"?standard=PDF&cif=41801234", "?standard=UBL&cif=RO41801234", "?cif=41801234"}) {
        const std::string r = upload(query, invoice);
        EXPECT_EQ(attribute(r, "ExecutionStatus"), "1") << query;
        EXPECT_EQ(attribute(r, "index_incarcare"), "") << query;
        EXPECT_NE(r.find("<Errors errorMessage=\""), std::string::npos) << query;
    }
    EXPECT_EQ(attribute(upload("?standard=UBL&cif=41801234", ""), "ExecutionStatus"), "1");
    EXPECT_NE(
        status("123").find("<Errors errorMessage=\"Nu exista factura cu id_incarcare= 123\"/>"),
        std::string::npos);
    // the demo's uploaded invoices are known to SPV
    EXPECT_EQ(attribute(status("5000100001"), "stare"), "ok");

    // a test-environment upload is answered but adds nothing to the mailbox
    const auto count = [&] {
        int pages = 0;
        return allMessages(s, nowMs() - 86400000, nowMs() + 60000, pages).size();
    };
    const size_t before = count();
    EXPECT_EQ(attribute(upload("?standard=UBL&cif=41801234", invoice, "test"), "ExecutionStatus"),
              "0");
    EXPECT_EQ(count(), before);
    upload("?standard=CN&cif=41801234",
           invoice);  // an invoice sent as a credit note: refused later
    EXPECT_EQ(count(), before + 1);
}

TEST(StandinUpload, ValidationAnswersAsTheClientReadsItAndTheTransformationIsARealPdf) {
    StandinProcess s;
    const json received = s.addMessages(1, "FACTURA PRIMITA")[0];
    const std::string invoice = download(s, received).xml;
    const auto post = [&](const std::string& role, const std::string& path,
                          const std::string& body) {
        return wireCall(s,
                        {s.url(role) + path, "POST", body, {kBearer, "Content-Type: text/plain"}});
    };
    EXPECT_EQ(post("public", "/prod/FCTEL/rest/validare/FACT1", invoice).body.substr(1, 12),
              "\"stare\":\"ok\"");
    const json bad =
        json::parse(post("api", "/test/FCTEL/rest/validare/FACT1", "<Invoice><x/>").body);
    EXPECT_EQ(bad["stare"], "nok");
    EXPECT_NE(bad["Messages"][0]["message"].get<std::string>().find("nu este un XML valid"),
              std::string::npos);
    EXPECT_EQ(json::parse(post("public", "/prod/FCTEL/rest/validare/FCN", invoice).body)["stare"],
              "nok");  // not a credit note

    const WireAnswer pdf = post("public", "/prod/FCTEL/rest/transformare/FACT1/DA", invoice);
    EXPECT_EQ(pdf.contentType, "application/pdf");
    const std::string number = invoice.substr(
        invoice.find("<cbc:ID>") + 8, invoice.find("</cbc:ID>") - invoice.find("<cbc:ID>") - 8);
    const std::string text = pdfText(pdf.body);
    EXPECT_NE(text.find("Numar: " + number), std::string::npos) << text;
    EXPECT_NE(text.find("Total de plata: "), std::string::npos) << text;
    EXPECT_NE(pdfText(post("api", "/prod/FCTEL/rest/transformare/FCN", "<CreditNote/>").body)
                  .find("NOTA DE CREDITARE"),
              std::string::npos);
    const WireAnswer notXml =
        post("public", "/prod/FCTEL/rest/transformare/FACT1/DA", "nu este xml");
    EXPECT_EQ(notXml.contentType, "application/json");
    EXPECT_EQ(json::parse(notXml.body)["stare"], "nok");
}

TEST(StandinUpload, ABuyerMessageIsFiledInTheMailboxAsSent) {
    StandinProcess s;
    const std::string invoiceIndex = s.addMessages(1, "FACTURA PRIMITA")[0]["id_solicitare"];
    const std::string message =
        R"(<?xml version="1.0" encoding="UTF-8"?><mesaj xmlns="mfp:anaf:dgti:efactura:mesajFactura:v1" index_incarcare=")" +
        invoiceIndex + R"(" cif="41801234"><text>Pretul de pe linia 2 este gresit</text></mesaj>)";
    const std::string answer =
        api(s, "/prod/FCTEL/rest/upload?standard=RASP&cif=41801234", "POST", message).body;
    EXPECT_EQ(attribute(answer, "ExecutionStatus"), "0");
    const std::string index = attribute(answer, "index_incarcare");
    const std::string state = api(s, "/prod/FCTEL/rest/stareMesaj?id_incarcare=" + index).body;
    EXPECT_EQ(attribute(state, "stare"), "ok");

    int pages = 0;
    const auto all = allMessages(s, nowMs() - 86400000, nowMs() + 60000, pages);
    const auto filed = std::find_if(all.begin(), all.end(), [&](const json& m) {
        return m["id"] == attribute(state, "id_descarcare");
    });
    ASSERT_NE(filed, all.end());
    EXPECT_EQ((*filed)["tip"], "MESAJ CUMPARATOR TRANSMIS");
    EXPECT_EQ((*filed)["id_solicitare"], index);
    EXPECT_NE((*filed)["detalii"].get<std::string>().find("id_incarcare=" + invoiceIndex),
              std::string::npos);
    EXPECT_EQ(download(s, *filed).xml, message);
    // a buyer message that is not one is refused when processed
    const std::string wrong =
        api(s, "/prod/FCTEL/rest/upload?standard=RASP&cif=41801234", "POST", "<Invoice/>").body;
    EXPECT_EQ(attribute(api(s, "/prod/FCTEL/rest/stareMesaj?id_incarcare=" +
                                   attribute(wrong, "index_incarcare"))
                            .body,
                        "stare"),
              "nok");
}

TEST(StandinUpload, ATestChoosesEveryUploadStatusAndValidationAnswerTheClientReads) {
    StandinProcess s;
    const std::string invoice = download(s, s.addMessages(1, "FACTURA TRIMISA")[0]).xml;
    const auto post = [&](const std::string& target, const std::string& body,
                          const std::string& role = "api") {
        WireRequest r{s.url(role) + target, "POST", body, {kBearer}};
        if (role == "cert") r.clientCert = s.storeDir() + "/client-7A3F0001.pem";
        return wireCall(s, r).body;
    };
    const auto upload = [&](const std::string& body, const std::string& env = "prod",
                            const std::string& role = "api") {
        return post("/" + env + "/FCTEL/rest/upload?standard=UBL&cif=41801234", body, role);
    };
    const auto status = [&](const std::string& index) {
        return api(s, "/prod/FCTEL/rest/stareMesaj?id_incarcare=" + index).body;
    };
    const auto mailboxSize = [&] {
        int pages = 0;
        return allMessages(s, nowMs() - 86400000, nowMs() + 60000, pages).size();
    };

    // a good invoice refused, with ANAF's reason and no index; SPV files nothing
    const size_t before = mailboxSize();
    s.outcome({{"call", "FCTEL/upload"},
               {"result", "refused"},
               {"errorMessage", "Nu exista niciun CIF pentru care sa aveti drept in SPV"}});
    const std::string refused = upload(invoice);
    EXPECT_EQ(attribute(refused, "ExecutionStatus"), "1");
    EXPECT_EQ(attribute(refused, "index_incarcare"), "");
    EXPECT_EQ(attribute(refused, "dateResponse").size(), 12u);
    EXPECT_NE(
        refused.find(
            "<Errors errorMessage=\"Nu exista niciun CIF pentru care sa aveti drept in SPV\"/>"),
        std::string::npos);
    EXPECT_EQ(mailboxSize(), before);

    // accepted whatever the file, with the state its status query then reports
    struct Later {
        std::string stare, errorMessage, body;
        bool message;  // SPV files an answer the status names
    };
    for (const auto& l :
         std::vector<Later>{{"in prelucrare", "", invoice, false},
                            {"XML cu erori nepreluat de sistem", "", invoice, false},
                            {"nok", "E: [BR-RO-100] eroare aleasa de test", invoice, true},
                            {"ok", "", "<Invoice>doar atat</Invoice>", true}}) {
        json o = {{"call", "FCTEL/upload"}, {"result", "accepted"}, {"stare", l.stare}};
        if (!l.errorMessage.empty()) o["errorMessage"] = l.errorMessage;
        s.outcome(o);
        const std::string index = attribute(upload(l.body), "index_incarcare");
        ASSERT_FALSE(index.empty()) << l.stare;
        const std::string state = status(index);
        EXPECT_EQ(attribute(state, "stare"), l.stare);
        const std::string id = attribute(state, "id_descarcare");
        EXPECT_EQ(id.empty(), !l.message) << l.stare;
        if (!l.message) continue;
        const std::string xml = download(s, {{"id", id}, {"id_solicitare", index}}).xml;
        if (l.stare == "ok") {
            EXPECT_EQ(xml, l.body);
        } else {
            EXPECT_NE(xml.find(l.errorMessage), std::string::npos);
        }
    }

    // attributes left out read as empty
    s.outcome({{"call", "FCTEL/upload"},
               {"result", "accepted"},
               {"omit", {"dateResponse", "index_incarcare"}}});
    const std::string bare = upload(invoice);
    EXPECT_EQ(attribute(bare, "ExecutionStatus"), "0");
    EXPECT_EQ(bare.find("dateResponse"), std::string::npos);
    EXPECT_EQ(bare.find("index_incarcare"), std::string::npos);

    // an outcome waits for its role and environment, and hits "times" calls
    s.outcome({{"call", "FCTEL/upload"},
               {"role", "cert"},
               {"env", "test"},
               {"result", "refused"},
               {"times", 2}});
    EXPECT_EQ(attribute(upload(invoice, "test"), "ExecutionStatus"), "0");
    EXPECT_EQ(attribute(upload(invoice, "prod", "cert"), "ExecutionStatus"), "0");
    EXPECT_EQ(attribute(upload(invoice, "test", "cert"), "ExecutionStatus"), "1");
    EXPECT_EQ(s.outcomes().size(), 1u);
    EXPECT_EQ(
        attribute(post("/test/FCTEL/rest/uploadb2c?standard=UBL&cif=41801234", invoice, "cert"),
                  "ExecutionStatus"),
        "1");
    EXPECT_TRUE(s.outcomes().empty());
    const std::string known = attribute(upload(invoice), "index_incarcare");
    EXPECT_EQ(attribute(status(known), "stare"), "ok");

    // status answers: any state, an Errors child with or without one, the known message
    struct State {
        json outcome;
        std::string stare, error, id;
    };
    const std::string knownId = attribute(status(known), "id_descarcare");
    for (const auto& c : std::vector<State>{
             {{{"stare", "in prelucrare"}}, "in prelucrare", "", ""},
             {{{"errorMessage", "Nu aveti dreptul de inteorgare pentru id_incarcare= " + known}},
              "",
              "Nu aveti dreptul de inteorgare pentru id_incarcare= " + known,
              ""},
             {{{"stare", "ok"}}, "ok", "", knownId},
             {{{"stare", "nok"}, {"errorMessage", "respinsa"}, {"id_descarcare", "3000000123"}},
              "nok",
              "respinsa",
              "3000000123"}}) {
        json o = c.outcome;
        o["call"] = "FCTEL/stareMesaj";
        s.outcome(o);
        const std::string a = status(known);
        EXPECT_EQ(attribute(a, "stare"), c.stare) << a;
        EXPECT_EQ(attribute(a, "errorMessage"), c.error) << a;
        EXPECT_EQ(attribute(a, "id_descarcare"), c.id) << a;
    }

    // validation: only characters 2 to 13 count, so a blank after "{" changes the verdict
    const auto validate = [&](const std::string& body) {
        return wireCall(s, {s.url("public") + "/prod/FCTEL/rest/validare/FACT1",
                            "POST",
                            body,
                            {"Content-Type: text/plain"}})
            .body;
    };
    s.outcome({{"call", "FCTEL/validare"}, {"result", "ok"}});
    EXPECT_EQ(validate("<Invoice/>").substr(1, 12), "\"stare\":\"ok\"");
    s.outcome({{"call", "FCTEL/validare"}, {"result", "ok"}, {"blank", true}, {"role", "public"}});
    const std::string spaced = validate(invoice);
    EXPECT_EQ(spaced.substr(0, 14), "{ \"stare\":\"ok\"");
    EXPECT_EQ(json::parse(spaced)["stare"], "ok");
    s.outcome({{"call", "FCTEL/validare"}, {"result", "nok"}, {"messages", {"E: aleasa"}}});
    const json nok = json::parse(validate(invoice));
    EXPECT_EQ(nok["stare"], "nok");
    EXPECT_EQ(nok["Messages"][0]["message"], "E: aleasa");
    EXPECT_EQ(validate(invoice).substr(1, 12), "\"stare\":\"ok\"");

    // a misspelt outcome fails at once
    for (const json& bad :
         std::vector<json>{{{"call", "FCTEL/uploadd"}, {"result", "refused"}},
                           {{"call", "FCTEL/upload"}},
                           {{"call", "FCTEL/upload"}, {"result", "maybe"}},
                           {{"call", "FCTEL/upload"}, {"result", "accepted"}, {"stare", "gata"}},
                           {{"call", "FCTEL/upload"}, {"result", "accepted"}, {"omit", {"stare"}}},
                           {{"call", "FCTEL/upload"}, {"result", "accepted"}, {"role", "login"}},
                           {{"call", "FCTEL/stareMesaj"}, {"id_descarcare", "1"}},
                           {{"call", "FCTEL/validare"}, {"result", "ok"}, {"blanc", true}}})
        EXPECT_THROW(s.outcome(bad), std::runtime_error) << bad.dump();
}

TEST(StandinETransport, ADeclarationGetsAUitAndFollowsItsLifecycle) {
    StandinProcess s;
    const std::string head =
        R"(<?xml version="1.0" encoding="UTF-8"?><eTransport xmlns="mfp:anaf:dgti:eTransport:declaratie:v2" codDeclarant="41801234" refDeclarant="TDD00001/1">)";
    const auto post = [&](const std::string& inner, const std::string& cif = "41801234") {
        return json::parse(api(s, "/prod/ETRANSPORT/ws/v1/upload/ETRANSP/" + cif + "/2", "POST",
                               head + inner + "</eTransport>")
                               .body);
    };
    const auto state = [&](const json& answer) {
        return json::parse(api(s, "/prod/ETRANSPORT/ws/v1/stareMesaj/" +
                                      std::to_string(answer["index_incarcare"].get<long long>()))
                               .body);
    };
    const json notified =
        post(R"(<notificare codTipOperatiune="30"><bunuriTransportate nrCrt="1"/></notificare>)");
    EXPECT_EQ(notified["ExecutionStatus"], 0);
    EXPECT_EQ(notified["dateResponse"].get<std::string>().size(), 12u);
    const std::string uit = notified["UIT"];
    EXPECT_EQ(uit.size(), 16u);
    EXPECT_EQ(state(notified)["stare"], "ok");

    const json corrected = post(R"(<notificare><corectie uit=")" + uit +
                                R"("/><bunuriTransportate nrCrt="1"/></notificare>)");
    EXPECT_EQ(corrected["ExecutionStatus"], 0);
    EXPECT_FALSE(corrected.contains("UIT"));
    EXPECT_EQ(
        post(R"(<modifVehicul uit=")" + uit + R"(" nrVehicul="B123ABC"/>)")["ExecutionStatus"], 0);
    EXPECT_EQ(post(R"(<confirmare uit=")" + uit + R"(" tipConfirmare="10"/>)")["ExecutionStatus"],
              0);
    EXPECT_EQ(post(R"(<stergere uit=")" + uit + R"("/>)")["ExecutionStatus"], 0);

    struct Refusal {
        std::string inner, cif, error;
    };
    for (const auto& r : std::vector<Refusal>{
             {R"(<stergere uit=")" + uit + R"("/>)", "41801234", "a fost sters"},
             {R"(<confirmare uit="NUEXISTA"/>)", "41801234", "UIT-ul NUEXISTA nu exista"},
             {R"(<notificare/>)", "12345678", "difera de CIF-ul din cerere"},
             {R"(<altceva/>)", "41801234", "nicio operatie"}}) {
        const json a = post(r.inner, r.cif);
        EXPECT_EQ(a["ExecutionStatus"], 1) << r.inner;
        EXPECT_FALSE(a.contains("index_incarcare")) << r.inner;
        EXPECT_NE(a["Errors"][0]["errorMessage"].get<std::string>().find(r.error),
                  std::string::npos)
            << a.dump();
    }
    // accepted at upload, refused when processed
    const json empty = state(post("<notificare codTipOperatiune=\"30\"/>"));
    EXPECT_EQ(empty["stare"], "nok");
    EXPECT_NE(empty["Errors"].dump().find("bunuriTransportate"), std::string::npos);
    EXPECT_EQ(json::parse(api(s, "/prod/ETRANSPORT/ws/v1/stareMesaj/5299999999").body)["stare"],
              "nok");

    const json list = json::parse(api(s, "/prod/ETRANSPORT/ws/v1/lista/5/41801234").body);
    EXPECT_EQ(list["mesaje"].size(), 6u);
    EXPECT_EQ(list["mesaje"][0]["uit"], uit);
    EXPECT_TRUE(
        json::parse(api(s, "/prod/ETRANSPORT/ws/v1/lista/5/12345678").body)["mesaje"].empty());
    EXPECT_EQ(
        json::parse(
            api(s, "/prod/ETRANSPORT/ws/v1/lista/61/41801234").body)["Errors"][0]["errorMessage"],
        "Numarul de zile trebuie sa fie intre 1 si 60");
}

TEST(StandinETransport, ATestChoosesEveryAnswerTheClientReads) {
    StandinProcess s;
    const std::string target = "/test/ETRANSPORT/ws/v1/upload/ETRANSP/41801234/2";
    const auto post = [&](const std::string& role = "api") {
        WireRequest r{s.url(role) + target, "POST", "<nu este o declaratie/>", {kBearer}};
        if (role == "cert") r.clientCert = s.storeDir() + "/client-7A3F0001.pem";
        return wireCall(s, r).body;
    };
    const auto state = [&](const std::string& index) {
        return json::parse(api(s, "/test/ETRANSPORT/ws/v1/stareMesaj/" + index).body);
    };

    // refused: ExecutionStatus 1 as a JSON number, ANAF's Errors, no index and no UIT
    s.outcome({{"call", "ETRANSPORT/upload"},
               {"result", "refused"},
               {"errorMessage", "Cod tarif vamal invalid"}});
    const std::string refusedText = post();
    EXPECT_NE(refusedText.find("\"ExecutionStatus\":1,"), std::string::npos) << refusedText;
    const json refused = json::parse(refusedText);
    EXPECT_EQ(refused["Errors"], json::parse(R"([{"errorMessage":"Cod tarif vamal invalid"}])"));
    EXPECT_FALSE(refused.contains("index_incarcare"));
    EXPECT_FALSE(refused.contains("UIT"));
    EXPECT_EQ(refused["dateResponse"].get<std::string>().size(), 12u);

    // accepted whatever the body: a number for the index, a new UIT unless told otherwise
    s.outcome({{"call", "ETRANSPORT/upload"}, {"result", "accepted"}});
    const json notified = json::parse(post());
    EXPECT_EQ(notified["ExecutionStatus"], 0);
    ASSERT_TRUE(notified["index_incarcare"].is_number_integer());
    EXPECT_EQ(notified["UIT"].get<std::string>().size(), 16u);
    const std::string index = std::to_string(notified["index_incarcare"].get<long long>());
    EXPECT_EQ(state(index)["stare"], "ok");
    s.outcome({{"call", "ETRANSPORT/upload"}, {"result", "accepted"}, {"uit", false}});
    const json corrected = json::parse(post());
    EXPECT_EQ(corrected["ExecutionStatus"], 0);
    EXPECT_TRUE(corrected["index_incarcare"].is_number_integer());
    EXPECT_FALSE(corrected.contains("UIT"));
    const json listed = json::parse(api(s, "/test/ETRANSPORT/ws/v1/lista/1/41801234").body);
    ASSERT_EQ(listed["mesaje"].size(), 2u);
    EXPECT_EQ(listed["mesaje"][0]["uit"], notified["UIT"]);
    EXPECT_EQ(listed["mesaje"][1]["tip_op"], "corectie");

    // numbers as text, members left out, and the outcome waits for its role
    s.outcome({{"call", "ETRANSPORT/upload"},
               {"result", "accepted"},
               {"numbersAsText", true},
               {"role", "cert"},
               {"omit", {"dateResponse", "UIT"}}});
    EXPECT_EQ(json::parse(post())["ExecutionStatus"], 1);  // the api host: no outcome, not XML
    const json text = json::parse(post("cert"));
    EXPECT_EQ(text["ExecutionStatus"], "0");
    EXPECT_TRUE(text["index_incarcare"].is_string());
    EXPECT_FALSE(text.contains("dateResponse"));
    EXPECT_FALSE(text.contains("UIT"));

    // state answers: any state, Errors with or without one, no dateResponse
    struct State {
        json outcome;
        json stare, errors;
        bool dateResponse;
    };
    const json errors = json::parse(R"([{"errorMessage":"Vehiculul nu a fost gasit"}])");
    for (const auto& c : std::vector<State>{
             {{{"stare", "in prelucrare"}}, "in prelucrare", nullptr, true},
             {{{"stare", "nok"}, {"errorMessage", "Vehiculul nu a fost gasit"}},
              "nok",
              errors,
              true},
             {{{"errorMessage", "Vehiculul nu a fost gasit"}}, nullptr, errors, true},
             {{{"stare", "ok"}, {"omit", {"dateResponse"}}}, "ok", nullptr, false}}) {
        json o = c.outcome;
        o["call"] = "ETRANSPORT/stareMesaj";
        s.outcome(o);
        const json a = state(index);
        EXPECT_EQ(a.value("stare", json()), c.stare) << a.dump();
        EXPECT_EQ(a.value("Errors", json()), c.errors) << a.dump();
        EXPECT_EQ(a.contains("dateResponse"), c.dateResponse) << a.dump();
    }
    EXPECT_EQ(state(index)["stare"], "ok");
    EXPECT_THROW(s.outcome({{"call", "ETRANSPORT/upload"}, {"result", "accepted"}, {"uit", "da"}}),
                 std::runtime_error);
    EXPECT_THROW(s.outcome({{"call", "ETRANSPORT/stareMesaj"}}), std::runtime_error);
}

TEST(StandinOAuth, TheCodeFlowIssuesTokensTheApiHostAccepts) {
    StandinProcess s;
    const std::string callback = s.url("callback") + "/callback";
    const auto authorize = [&](const std::string& client, const std::string& redirect,
                               bool follow) {
        return wireCall(
            s,
            {s.url("login") +
                 "/anaf-oauth2/v1/authorize?response_type=code&token_content_type=jwt&client_id=" +
                 client + "&redirect_uri=" + redirect,
             "GET",
             "",
             {},
             "",
             follow});
    };
    const auto token = [&](const std::string& form, std::vector<std::string> headers = {}) {
        return wireCall(
            s, {s.url("login") + "/anaf-oauth2/v1/token", "POST", form, std::move(headers)});
    };
    const WireAnswer redirected = authorize("tarvelo-demo-client", callback, false);
    EXPECT_EQ(redirected.status, 302);
    EXPECT_EQ(redirected.location.rfind(callback + "?code=", 0), 0u);
    const std::string code =
        json::parse(authorize("tarvelo-demo-client", callback, true).body)["code"];

    const std::string form =
        "response_type=token&token_content_type=jwt&code=" + code +
        "&client_id=tarvelo-demo-client&client_secret=s&redirect_uri=" + callback +
        "&grant_type=authorization_code";
    const WireAnswer issued = token(form);
    ASSERT_EQ(issued.status, 200) << issued.body;
    const json pair = json::parse(issued.body);
    EXPECT_EQ(api(s, "/TestOauth/jaxrs/hello?name=x").status, 200);
    EXPECT_EQ(wireCall(s, {s.url("api") + "/TestOauth/jaxrs/hello?name=x",
                           "GET",
                           "",
                           {"Authorization: Bearer " + pair["access_token"].get<std::string>()}})
                  .status,
              200);
    const WireAnswer again = token(form);  // a code is good once
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(json::parse(again.body)["error"], "invalid_grant");
    EXPECT_EQ(authorize("tarvelo-demo-client", "https://elsewhere.example/cb", false).status, 400);

    // refresh, with the client's credentials in the form or as HTTP Basic
    const WireAnswer refreshed =
        token("grant_type=refresh_token&refresh_token=" + pair["refresh_token"].get<std::string>(),
              {"Authorization: Basic dGFydmVsby1kZW1vLWNsaWVudDpz"});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    EXPECT_NE(json::parse(refreshed.body)["access_token"], pair["access_token"]);
    s.revokeToken("old-refresh");
    EXPECT_EQ(
        token("grant_type=refresh_token&refresh_token=old-refresh&client_id=c&client_secret=s")
            .status,
        400);

    // a registered client: its own callback and secret only
    s.registerClient("registered", "secret", "https://127.0.0.1:1/cb");
    EXPECT_EQ(authorize("registered", callback, false).status, 400);
    const WireAnswer own = authorize("registered", "https://127.0.0.1:1/cb", false);
    EXPECT_EQ(own.status, 302);
    const std::string ownCode = own.location.substr(own.location.find("code=") + 5);
    EXPECT_EQ(token("grant_type=authorization_code&code=" + ownCode +
                    "&client_id=registered&client_secret=wrong")
                  .status,
              401);
    const auto admin = s.issueTokens();
    EXPECT_EQ(wireCall(s, {s.url("api") + "/TestOauth/jaxrs/hello",
                           "GET",
                           "",
                           {"Authorization: Bearer " + admin.first}})
                  .status,
              200);
}

TEST(StandinServices, TaxpayerAnswersCarryEveryRegisterAsAnafDoes) {
    StandinProcess s;
    const auto lookup = [&](const std::string& body) {
        return wireCall(s,
                        {s.url("contribuabili"), "POST", body, {"Content-Type: application/json"}});
    };
    // one query per tax id, as the client builds it; the tax ids the stand-in does not know
    // take their registers from the digits before the check digit
    struct Case {
        std::string cui;
        bool vat, onCollection, inactive, eFactura;
    };
    for (const auto& c : std::vector<Case>{{"20000056", true, false, false, true},
                                           {"20000013", false, false, false, true},
                                           {"20000021", true, true, false, true},
                                           {"20000030", true, false, true, true},
                                           {"20000048", true, false, false, false},
                                           {"18547290", true, false, false, true}}) {
        const std::string body = R"([{"cui":)" + c.cui + R"(, "data":"2025-03-05"}])";
        const WireAnswer a = lookup(body);
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(s.lastRequest()["body"], body);
        const json answer = json::parse(a.body);
        ASSERT_EQ(answer["found"].size(), 1u) << c.cui;
        EXPECT_TRUE(answer["notFound"].empty());
        const json& t = answer["found"][0];
        EXPECT_EQ(t["date_generale"]["cui"], std::stoll(c.cui));
        EXPECT_EQ(t["date_generale"]["data"], "2025-03-05");
        EXPECT_EQ(t["inregistrare_scop_Tva"]["scpTVA"], c.vat) << c.cui;
        EXPECT_EQ(t["inregistrare_scop_Tva"]["perioade_TVA"].size(), c.vat ? 1u : 0u);
        EXPECT_EQ(t["inregistrare_RTVAI"]["statusTvaIncasare"], c.onCollection) << c.cui;
        EXPECT_EQ(t["inregistrare_RTVAI"]["dataInceputTvaInc"].get<std::string>().empty(),
                  !c.onCollection);
        EXPECT_EQ(t["stare_inactiv"]["statusInactivi"], c.inactive) << c.cui;
        EXPECT_EQ(t["date_generale"]["statusRO_e_Factura"], c.eFactura) << c.cui;
        for (const char* group :
             {"inregistrare_SplitTVA", "adresa_sediu_social", "adresa_domiciliu_fiscal"})
            EXPECT_TRUE(t[group].is_object()) << group;
    }
    const json known = json::parse(lookup(R"([{"cui":"18547290", "data":"2025-03-05"}])").body);
    const json& seat = known["found"][0]["adresa_sediu_social"];
    EXPECT_EQ(seat["sdenumire_Strada"], "Bd. Unirii");
    EXPECT_EQ(seat["snumar_Strada"], "45");
    EXPECT_EQ(seat["sdenumire_Localitate"], "Sector 3 Mun. Bucureşti");
    EXPECT_EQ(seat["scod_JudetAuto"], "B");
    EXPECT_EQ(known["found"][0]["adresa_domiciliu_fiscal"]["ddenumire_Strada"], "Bd. Unirii");
    // an empty tax id leaves the body no JSON: refused, as a tax id with letters is
    const WireAnswer empty = lookup(R"([{"cui":, "data":"2025-03-05"}])");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(json::parse(empty.body)["cod"], 400);
}

TEST(StandinServices, TaxpayerLookupAndTheTimeOfAShiftedClock) {
    StandinOptions options;
    options.now = 1709641653;  // 2024-03-05 12:27:33 UTC
    StandinProcess s(options);
    // the body exactly as the client builds it: a bare number, one blank after the comma
    const WireAnswer info = wireCall(
        s, {s.url("contribuabili"),
            "POST",
            R"([{"cui":10000008, "data":"2025-03-05"},{"cui":10000009, "data":"2025-03-05"},)"
            R"({"cui":18547290, "data":"2025-03-05"}])",
            {"Content-Type: application/json"}});
    ASSERT_EQ(info.status, 200);
    const json answer = json::parse(info.body);
    EXPECT_EQ(answer["cod"], 200);
    ASSERT_EQ(answer["found"].size(), 2u);
    EXPECT_EQ(answer["found"][0]["date_generale"]["denumire"], "Client Alfa SRL");
    EXPECT_EQ(answer["found"][1]["date_generale"]["data"], "2025-03-05");
    EXPECT_EQ(answer["notFound"], json::array({10000009}));  // a wrong check digit
    for (const std::string bad :
         {R"([{"cui":12a, "data":"2025-03-05"}])", R"([{"cui":1, "data":"05.03.2025"}])", "[]"})
        EXPECT_EQ(wireCall(s, {s.url("contribuabili"), "POST", bad}).status, 400) << bad;

    setenv("TZ", "UTC", 1);  // the stand-in inherits it: its local time is UTC
    StandinProcess utc(options);
    unsetenv("TZ");
    const json time = json::parse(
        wireCall(utc, {utc.url("timeapi") + "/api/Time/current/zone?timeZone=Europe/Bucharest"})
            .body);
    const std::string dateTime = time["dateTime"];
    EXPECT_EQ(dateTime.substr(0, 17), "2024-03-05T12:27:");
    EXPECT_EQ(dateTime.size(), 27u);  // seven fraction digits, no zone
    const json world = json::parse(
        wireCall(utc, {utc.url("worldtimeapi") + "/api/timezone/Europe/Bucharest"}).body);
    EXPECT_EQ(world["datetime"].get<std::string>().substr(0, 17), "2024-03-05T12:27:");
    EXPECT_EQ(world["unixtime"].get<long long>() / 60, 1709641653LL / 60);
    // the mailbox lies in the 60 days before the shifted now
    const long long end = (1709641653LL + 60) * 1000;
    int pages = 0;
    EXPECT_EQ(allMessages(utc, end - 60LL * 86400 * 1000, end, pages).size(), 60u);
}
