// Program entry: creates every window once, in a fixed order, and runs the event loop until the
// main window closes. Nothing touches the database before the main window's first display.

#include <QApplication>
#include <QCheckBox>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "anaf/u_fProcAnaf.h"
#include "app/u_fMainMenu.h"
#include "data/u_dmCon.h"
#include "data/u_dmProcAnaf.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/pin_dialog.h"
#include "screens/u_fEfactAnaliza.h"
#include "screens/u_fInvoiceExport.h"
#include "screens/u_fPreluareMesajeSPV.h"
#include "screens/u_fSupplierInvoiceImport.h"
#include "screens/u_fSupplierInvoices.h"
#include "screens/u_fVizualizareMesajeDinSPV.h"
#include "screens/u_feFactTrimiteMesaj.h"

namespace {

bool canShowWindows() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!canShowWindows()) {
        std::fprintf(stderr,
                     "Tarvelo needs a display and none was found (DISPLAY is not set).\n"
                     "Run it inside a desktop session, or under a virtual display:\n"
                     "  xvfb-run -a %s SERVER DATABASE PORT OPERATOR PASSWORD\n"
                     "For a retrieval run without any window use tarvelo-sync.\n",
                     argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(data::applicationTitle()));

    std::vector<std::string> commandLine(argv + 1, argv + argc);

    // The database module comes first, so that every window and the client are given it; creating
    // it connects nothing. The windows follow in the fixed order; the screens of later builds
    // take their places in it.
    auto dmCon = std::make_unique<TdmCon>();
    auto fMainMenu = std::make_unique<TfMainMenu>(*dmCon, commandLine);
    // the ANAF client; its message-box texts go to the application's dialogs
    auto anaf = std::make_unique<TfProcAnaf>(*dmCon);
    fProcAnaf = anaf.get();
    anaf->onMessage = [&](const std::string& text) {
        platform::ui::dialogs().showMessage(fMainMenu.get(), QString::fromStdString(text));
    };
    // a token's PIN is asked in our dialog, once per token in the run
    platform::ui::askTokenPinsInDialogs(fMainMenu.get());
    auto exporter = std::make_unique<TfInvoiceExport>(*dmCon);
    fInvoiceExport = exporter.get();
    auto retrieval = std::make_unique<TfPreluareMesajeSPV>(*dmCon, *anaf);
    fPreluareMesajeSPV = retrieval.get();
    // The viewer is given the send-message screen it opens, so that one comes first.
    auto send = std::make_unique<TfeFactTrimiteMesaj>(*dmCon, *anaf);
    feFactTrimiteMesaj = send.get();
    auto viewer = std::make_unique<TfVizualizareMesajeDinSPV>(*dmCon, *send);
    fVizualizareMesajeDinSPV = viewer.get();
    auto import = std::make_unique<TfSupplierInvoiceImport>(*dmCon);
    fSupplierInvoiceImport = import.get();
    auto analysis = std::make_unique<TfEfactAnaliza>(*dmCon);
    fEfactAnaliza = analysis.get();
    auto supplierInvoices = std::make_unique<TfSupplierInvoices>(*dmCon, *anaf);
    auto supplierInvoicesApi = std::make_unique<TfSupplierInvoicesApi>(*dmCon, *anaf);
    MainMenuTargets targets;
    targets.fPreluareMesajeSPV = retrieval.get();
    targets.fSupplierInvoiceImport = import.get();
    targets.setUseApiCheckBox = [&](bool on) { retrieval->CheckBoxUseAPI->setChecked(on); };
    targets.fVizualizareMesajeDinSPV = viewer.get();
    targets.setMsgClFurn = [&](const std::string& side) { viewer->msgClFurn = side; };
    targets.fInvoiceExport = exporter.get();
    targets.fEfactAnaliza = analysis.get();
    targets.setVMsgTip = [&](const std::string& tip) { analysis->vMsgTip = tip; };
    targets.fSupplierInvoices = supplierInvoices.get();
    targets.fSupplierInvoicesApi = supplierInvoicesApi.get();
    fMainMenu->setTargets(targets);
    // the e-Transport journal module, last; the client records its actions through it
    auto dmProcAnaf = std::make_unique<TdmProcAnaf>(*dmCon);
    anaf->attachJournal(*dmProcAnaf);

    fMainMenu->show();
    const int rc = QApplication::exec();
    supplierInvoicesApi.reset();
    supplierInvoices.reset();
    analysis.reset();
    import.reset();
    fVizualizareMesajeDinSPV = nullptr;
    viewer.reset();
    feFactTrimiteMesaj = nullptr;
    send.reset();
    retrieval.reset();
    exporter.reset();
    fProcAnaf = nullptr;
    anaf.reset();
    fMainMenu.reset();
    return rc;
}
