// tarvelo-anaf's pdf command: the local rendering of a stored message's invoice, the same one the
// screens offer when ANAF's transformation fails. It needs Qt Gui (fonts, the PDF writer) and so
// lives in tarvelo-anaf alone, not in the library tarvelo-sync shares.
#include <QGuiApplication>
#include <cstdlib>
#include <ostream>

#include "cli/anaf_commands.h"
#include "cli/cli_login.h"
#include "data/u_dmCon.h"
#include "platform/files/replace_file.h"
#include "render/invoice_pdf.h"

namespace cli {
namespace {

std::string checkPdf(const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    if (auto fault = checkShape("pdf", a, 2, {}); !fault.empty()) return fault;
    if (a.positional[0].empty()) return "Id-ul mesajului lipseste.";
    return {};
}

void needGuiApplication() {
    if (QGuiApplication::instance()) return;
    // No window is shown: without a display the offscreen platform serves the fonts.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "tarvelo-anaf";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

int pdf(AnafContext& c, const std::vector<std::string>& args) {
    const CommandArgs a = splitCommandArgs(args);
    platform::pg::Query q(c.dm.conQor,
                          "SELECT msg_factura_xml FROM anaf_e_fact_msg_toate"
                          " WHERE msg_id = :pMsgId ORDER BY msg_data_creare DESC LIMIT 1");
    q.setParam("pMsgId", a.positional[0]);
    q.open();
    const std::string xml = q.isEmpty() ? std::string() : q.field("msg_factura_xml").asString();
    if (q.isEmpty() || xml.empty()) {
        c.err << "Mesajul " << a.positional[0] << " nu are XML de factura in baza de date."
              << std::endl;
        return kExitFailed;
    }
    needGuiApplication();
    const QByteArray bytes = render::invoicePdf(render::readInvoiceXml(xml));
    try {
        // Renamed into place only when whole: a full disk leaves the earlier file or none.
        platform::files::replaceFile(a.positional[1],
                                     std::string_view(bytes.constData(), bytes.size()));
    } catch (const platform::files::WriteError& e) {
        c.err << "Fisierul " << a.positional[1] << " nu poate fi scris: " << e.what() << std::endl;
        return kExitFailed;
    }
    c.out << a.positional[1] << std::endl;
    return 0;
}

}  // namespace

std::vector<AnafCommand> pdfCommands() {
    return {{"pdf", "MESSAGE_ID FILE",
             "      writes FILE: the invoice stored under that SPV id as a PDF made here from its\n"
             "      XML (not ANAF's rendering), as the screens offer it when ANAF cannot render\n",
             checkPdf, pdf}};
}

}  // namespace cli
