// tarvelo-anaf's e-Factura commands: upload, status and validation of one of the company's
// invoices, and the taxpayer lookup.
#include <ostream>

#include "cli/anaf_commands.h"
#include "cli/cli_login.h"
#include "data/u_dmCon.h"

namespace cli {
namespace {

using platform::pg::Query;

// Returns the query already opened on the anaf_e_fact row for DATE TYPE NUMBER, so callers only
// test isEmpty() and read fields; the key columns plus the upload and state columns are all it
// selects.
Query uploadRow(TdmCon& dm, const InvoiceKey& key) {
    Query q(dm.conQor,
            "SELECT data_doc, tip_doc, nr_doc, data_incarcare, index_incarcare, err_incarcare,"
            "       stare, data_stare"
            "  FROM anaf_e_fact"
            " WHERE data_doc = :pDataDoc AND tip_doc = :pTipDoc AND nr_doc = :pNrDoc");
    q.setParam("pDataDoc", key.date);
    q.setParam("pTipDoc", key.type);
    q.setParam("pNrDoc", key.number);
    q.open();
    return q;
}

// The invoice's upload record as it stands, one "anaf_e_fact.COLUMN=value" line a column.
void printUploadRow(AnafContext& c, const InvoiceKey& key) {
    Query q = uploadRow(c.dm, key);
    // A missing row is reported on `out` as a notice and nothing else: the command's exit code
    // does not depend on it.
    if (q.isEmpty()) {
        c.out << "anaf_e_fact: niciun rand pentru factura" << std::endl;
        return;
    }
    // Prints every column the SELECT names, in select order, each value read as a string, so the
    // block mirrors the stored row exactly.
    for (const auto& column : q.columns())
        c.out << "anaf_e_fact." << column.name << "=" << q.field(column.name).asString() << "\n";
    // The loop ends lines with "\n" rather than std::endl, so the block is flushed once here to
    // appear before anything later written on `err`.
    c.out.flush();
}

// Runs one call about an invoice and prints ANAF's answer and, in production, the invoice's
// upload row: also when the call raised after ANAF answered, so that what was stored is seen.
template <class Call>
AnafReply callAboutInvoice(AnafContext& c, const InvoiceKey& key, Call call) {
    AnafReply reply;
    // The AnafReplyError path prints the reply the exception carries and the stored row, then
    // rethrows so the dispatcher still reports it on `err` and exits with kExitFailed.
    try {
        reply = call();
    } catch (const AnafReplyError& e) {
        printReply(c.out, e.reply());
        if (c.urlMod == "prod") printUploadRow(c, key);
        throw;
    }
    printReply(c.out, reply);
    // In the test environment no row is shown, since only production records into anaf_e_fact.
    if (c.urlMod == "prod") printUploadRow(c, key);
    return reply;
}

// The generator's own error for a document the ERP cannot turn into an invoice, before anything
// is sent; empty when it can.
std::string generationFault(TdmCon& dm, const InvoiceKey& key) {
    // The generator is the module's own procedure object, shared across calls; clearParams() drops
    // parameters left from an earlier call before the three key parameters are set.
    auto& proc = dm.o_gen_xml_efactura;
    proc.clearParams();
    proc.setParam("pdatadoc", key.date);
    proc.setParam("ptipdoc", key.type);
    proc.setParam("pnrdoc", key.number);
    // Only a database error from the procedure becomes the fault text; any other exception passes
    // up to the dispatcher.
    try {
        proc.execute();
    } catch (const platform::pg::Error& e) {
        return e.what();
    }
    return {};
}

// A second upload of an invoice ANAF already took files it twice; the operator must ask for it.
std::string duplicateFault(TdmCon& dm, const InvoiceKey& key) {
    // No row means never uploaded, so no fault; an empty upload index or a stored upload error
    // also lets the upload go again, and only an index with an empty err_incarcare is refused,
    // e.g. index 5012 with no error names 5012 and its data_incarcare.
    Query q = uploadRow(dm, key);
    if (q.isEmpty()) return {};
    const std::string index = q.field("index_incarcare").asString();
    if (index.empty() || !q.field("err_incarcare").asString().empty()) return {};
    return "Factura " + key.type + " " + key.number + " din " + platform::pg::formatDate(key.date) +
           " a fost deja incarcata la ANAF cu index_incarcare=" + index + " la data " +
           q.field("data_incarcare").asString() +
           ". O noua incarcare ar dubla factura; folositi --again pentru a o transmite din nou.";
}

// Shared check of upload, status and validate: first exactly three positional arguments and only
// the flags given, then the date, type and number lengths through checkInvoiceKey.
std::string checkInvoiceCommand(const std::string& name, const std::vector<std::string>& args,
                                const std::vector<std::string>& flags) {
    const CommandArgs a = splitCommandArgs(args);
    if (auto fault = checkShape(name, a, 3, flags); !fault.empty()) return fault;
    return checkInvoiceKey(a.positional);
}

// Steps run in order: the company's tax id, the generator, the duplicate check, then the call;
// each refusal before the call returns kExitRefused with nothing sent to ANAF.
int upload(AnafContext& c, const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    const InvoiceKey key = invoiceKey(a.positional);
    const std::string& cif = c.dm.glEuCuiNum;
    if (cif.empty()) {
        c.err << "Codul fiscal al firmei (tabela eu) lipseste." << std::endl;
        return kExitRefused;
    }
    if (const auto fault = generationFault(c.dm, key); !fault.empty()) {
        c.err << fault << std::endl;
        return kExitRefused;
    }
    // Only production files invoices; the test environment may take one as often as wanted.
    if (c.urlMod == "prod" && !a.has("--again")) {
        if (const auto fault = duplicateFault(c.dm, key); !fault.empty()) {
            c.err << fault << std::endl;
            return kExitRefused;
        }
    }
    // --extern makes externa true and --b2c makes persJuridica false; without flags the buyer is a
    // domestic legal person.
    const bool externa = a.has("--extern"), persJuridica = !a.has("--b2c");
    const AnafReply reply = callAboutInvoice(c, key, [&] {
        // glUseAnafAPI picks the Api variant of the upload; both take the same arguments.
        return c.dm.glUseAnafAPI ? c.anaf.Upload_eFactApi(c.urlMod, cif, key.date, key.type,
                                                          key.number, externa, persJuridica)
                                 : c.anaf.Upload_eFact(c.urlMod, cif, key.date, key.type,
                                                       key.number, externa, persJuridica);
    });
    // The reply is already printed by callAboutInvoice; this adds ANAF's HTTP error text on `err`
    // for any status other than 200.
    if (reply.statusCode != 200) {
        c.err << TfProcAnaf::errHttpAnafText(reply.statusCode, reply.statusText, reply.content)
              << std::endl;
        return kExitFailed;
    }
    // An HTTP 200 can still carry an error inside the answer, which readEfactAnswer pulls out into
    // errorMessage.
    const auto answer = TfProcAnaf::readEfactAnswer("Upload_eFact", reply);
    if (!answer.errorMessage.empty()) {
        c.err << answer.errorMessage << std::endl;
        return kExitFailed;
    }
    return 0;
}

int status(AnafContext& c, const std::vector<std::string>& args) {
    const InvoiceKey key = invoiceKey(splitCommandArgs(args).positional);
    // Read once so that the call made and the name handed to readEfactAnswer always belong to the
    // same variant.
    const bool api = c.dm.glUseAnafAPI;
    const AnafReply reply = callAboutInvoice(c, key, [&] {
        return api ? c.anaf.GetStare_eFactApi(c.urlMod, key.date, key.type, key.number)
                   : c.anaf.GetStare_eFact(c.urlMod, key.date, key.type, key.number);
    });
    if (reply.statusCode != 200) {
        c.err << "StatusCode=" << reply.statusCode << ", StatusText=" << reply.statusText
              << std::endl;
        return kExitFailed;
    }
    const auto answer =
        TfProcAnaf::readEfactAnswer(api ? "GetStare_eFactApi" : "GetStare_eFact", reply);
    // An invoice ANAF refused is a refusal too, for whoever runs this from a script.
    if (!answer.errorMessage.empty() || answer.stare == "nok" ||
        answer.stare == "XML cu erori nepreluat de sistem") {
        // `err` gets ANAF's error message when there is one, else the refused state, e.g.
        // "stare=nok".
        c.err << (answer.errorMessage.empty() ? "stare=" + answer.stare : answer.errorMessage)
              << std::endl;
        return kExitFailed;
    }
    return 0;
}

// Validation also runs the generator first, so an invoice the ERP cannot build is refused with
// kExitRefused before ANAF is asked.
int validate(AnafContext& c, const std::vector<std::string>& args) {
    const InvoiceKey key = invoiceKey(splitCommandArgs(args).positional);
    if (const auto fault = generationFault(c.dm, key); !fault.empty()) {
        c.err << fault << std::endl;
        return kExitRefused;
    }
    const auto v = c.dm.glUseAnafAPI
                       ? c.anaf.Validare_xml_eFactApi(c.urlMod, key.date, key.type, key.number)
                       : c.anaf.Validare_xml_eFact(c.urlMod, key.date, key.type, key.number);
    c.out << "StatusCode=" << v.reply.statusCode << "\n"
          << "StatusText=" << v.reply.statusText << "\n"
          << (v.validat ? "validat=DA" : "validat=NU") << "\n";
    if (!v.validat) c.out << v.err << "\n";
    c.out.flush();
    // Only the validat flag decides the exit code; the reason goes to both `out` and `err` when
    // the XML is not valid.
    if (v.validat) return 0;
    c.err << v.err << std::endl;
    return kExitFailed;
}

// Exactly two positional arguments and no flags; the tax id is refused only when longer than 10
// characters, then DATE must parse as yyyy-mm-dd.
std::string checkCompany(const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    if (auto fault = checkShape("company", a, 2, {}); !fault.empty()) return fault;
    if (a.positional[0].size() > 10) return "cod fiscal mai mare de 10 cifre " + a.positional[0];
    if (!parseIsoDate(a.positional[1]))
        return "Data nu este o data valida in forma aaaa-ll-zz: " + a.positional[1];
    return {};
}

int company(AnafContext& c, const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    // The dereference relies on checkCompany having already accepted the date.
    const AnafReply reply = c.anaf.GetInfAnaf(a.positional[0], *parseIsoDate(a.positional[1]));
    printReply(c.out, reply);
    // ANAF's answer is printed whatever the status; only HTTP 200 exits 0.
    if (reply.statusCode == 200) return 0;
    c.err << "StatusCode=" << reply.statusCode << ", StatusText=" << reply.statusText << std::endl;
    return kExitFailed;
}

}  // namespace

// Rows are listed in the order --help shows them; uploadFlags is captured by value so the check
// still has it after this function returns.
std::vector<AnafCommand> efacturaCommands() {
    const std::vector<std::string> uploadFlags = {"--b2c", "--extern", "--again"};
    return {
        {"upload", "DATE TYPE NUMBER [--b2c] [--extern] [--again]",
         "      uploads the invoice under the company's tax id; --b2c when the buyer is not a\n"
         "      legal person, --extern for a foreign buyer (extern=DA). An invoice that already\n"
         "      has an upload index and no upload error is refused unless --again is given.\n"
         "      In prod, prints the invoice's anaf_e_fact row afterwards.\n",
         [uploadFlags](const auto& args) {
             return checkInvoiceCommand("upload", args, uploadFlags);
         },
         upload},
        {"status", "DATE TYPE NUMBER",
         "      asks ANAF for the processing state of the invoice's stored upload index; in\n"
         "      prod records it and prints the anaf_e_fact row. A refused invoice (state\n"
         "      \"nok\" or \"XML cu erori nepreluat de sistem\") exits 1.\n",
         [](const auto& args) { return checkInvoiceCommand("status", args, {}); }, status},
        {"validate", "DATE TYPE NUMBER",
         "      has ANAF validate the invoice's XML; prints \"validat=DA\", or \"validat=NU\" and\n"
         "      the reason. Records nothing.\n",
         [](const auto& args) { return checkInvoiceCommand("validate", args, {}); }, validate},
        {"company", "CUI DATE",
         "      ANAF's taxpayer data of the tax id CUI (digits, at most 10) on DATE, as ANAF\n"
         "      sends it.\n",
         checkCompany, company},
    };
}

}  // namespace cli
