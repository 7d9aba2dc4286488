// Every window on a 1024 x 768 desk: none asks for more, none cuts a caption or a date at its
// smallest, each says what it is in its title, and message boxes carry the program's name.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include "anaf/u_fProcAnaf.h"
#include "app/u_fMainMenu.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "screens/u_fEfactAnaliza.h"
#include "screens/u_fInvoiceExport.h"
#include "screens/u_fPreluareMesajeSPV.h"
#include "screens/u_fSupplierInvoiceImport.h"
#include "screens/u_fSupplierInvoices.h"
#include "screens/u_fVizualizareMesajeDinSPV.h"
#include "screens/u_feFactTrimiteMesaj.h"
#include "support/dm_fixture.h"
#include "support/scripted_ui.h"

namespace {

constexpr QSize kDesk(1024, 768);

// What the window shows cut at its present size: a button or a one-line label narrower than its
// caption, a date box narrower than its date, a grid with no room for two rows.
QStringList clipped(QWidget& window) {
    QStringList out;
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->isVisible() && b->width() < b->sizeHint().width()) out << "button " + b->text();
    for (auto* l : window.findChildren<QLabel*>())
        if (l->isVisible() && !l->wordWrap() && !l->text().isEmpty() &&
            l->width() < l->sizeHint().width())
            out << "label " + l->text();
    for (auto* d : window.findChildren<QAbstractSpinBox*>())
        if (d->isVisible() && d->width() < d->sizeHint().width()) out << "date " + d->text();
    for (auto* v : window.findChildren<QTableView*>())
        if (v->isVisible() &&
            v->viewport()->height() < 2 * v->verticalHeader()->defaultSectionSize())
            out << "grid " + v->accessibleName();
    return out;
}

}  // namespace

class ScreenLayoutTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::ScriptedUi> ui;

  private slots:
    void init() { ui = std::make_unique<testsupport::ScriptedUi>(); }
    void cleanup() { ui.reset(); }

    void everyScreenFitsTheDeskWholeAndSaysWhatItIs() {
        testsupport::DmFixture f(false);
        TfProcAnaf anaf(*f.dm);
        TfMainMenu menu(*f.dm, {});
        TfPreluareMesajeSPV retrieval(*f.dm, anaf);
        TfSupplierInvoiceImport import(*f.dm);
        TfeFactTrimiteMesaj send(*f.dm, anaf);
        TfVizualizareMesajeDinSPV viewer(*f.dm, send);
        TfSupplierInvoices legacy(*f.dm, anaf);
        TfSupplierInvoicesApi legacyApi(*f.dm, anaf);
        TfInvoiceExport exportScreen(*f.dm);
        TfEfactAnaliza analysis(*f.dm);
        const std::vector<std::pair<QWidget*, QString>> windows = {
            {&menu, "Tarvelo"},
            {&retrieval, "Tarvelo - Preluare mesaje din SPV"},
            {&import, "Tarvelo - Import facturi furnizor din SPV"},
            {&viewer, "Tarvelo - Vizualizare mesaje din SPV"},
            {&send, "Tarvelo - Trimite mesaj in SPV"},
            {&legacy, "Tarvelo - Preluare facturi din eFactura"},
            {&legacyApi, "Tarvelo - Preluare facturi din eFactura API"},
            {&exportScreen, "Tarvelo - Export ZIP/XML"},
            {&analysis, "Tarvelo - Analiza eFact primite"}};
        for (const auto& [window, title] : windows) {
            const QString name = window->objectName();
            QCOMPARE(window->windowTitle(), title);
            const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
            QVERIFY2(least.width() <= kDesk.width() && least.height() <= kDesk.height(),
                     qPrintable(QStringLiteral("%1 needs %2 x %3")
                                    .arg(name)
                                    .arg(least.width())
                                    .arg(least.height())));
            if (window == &menu) continue;  // showing it logs in; its size is fixed
            window->show();
            window->resize(least);
            QApplication::processEvents();
            QVERIFY2(clipped(*window).isEmpty(),
                     qPrintable(name + ": " + clipped(*window).join(QStringLiteral(", "))));
            window->hide();
        }
    }

    // At the size it opens with on the desk the amount and its sum are in view, not past the
    // right edge.
    void theImportScreenOpensWithItsAmountInView() {
        testsupport::DmFixture f(false);
        TfSupplierInvoiceImport import(*f.dm);
        import.resize(import.size().boundedTo(kDesk - QSize(16, 40)));
        import.show();
        QApplication::processEvents();
        auto* view = import.cxGrid1->view();
        const int amount = import.cxGrid1->model().columnOf("val_cu_tva_mon_xml");
        QVERIFY(amount >= 0);
        const int right = view->columnViewportPosition(amount) + view->columnWidth(amount);
        QVERIFY2(right <= view->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(right).arg(view->viewport()->width())));
    }

    void messageBoxesCarryTheProgramsName() {
        platform::ui::setDialogs(nullptr);  // the real boxes
        QString title;
        QTimer closer;
        closer.setInterval(10);
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto* box = QApplication::activeModalWidget()) {
                title = box->windowTitle();
                box->close();
            }
        });
        closer.start();
        platform::ui::dialogs().showMessage(nullptr, QStringLiteral("mesaj"));
        closer.stop();
        QCOMPARE(title, QApplication::applicationName());
        QVERIFY(!title.isEmpty());
    }
};

QTEST_MAIN(ScreenLayoutTest)
#include "screen_layout_test.moc"
