// The received-invoice analysis screen offscreen against the sandbox database: the period on the
// invoice date, the invoices next to the ERP documents booked for them, the message type the menu
// sets, the wait label, a failing search and the export.
#include <unistd.h>

#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>
#include <pugixml.hpp>

#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "screens/u_fEfactAnaliza.h"
#include "support/accessibility.h"
#include "support/dm_fixture.h"
#include "support/test_helpers.h"

using platform::pg::Value;

namespace {

// Counts the times a widget is shown.
class ShowSpy : public QObject {
  public:
    int shown = 0;
    // Returns false so the Show event still reaches the widget; the spy only counts it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) ++shown;
        return false;
    }
};

}  // namespace

class AnalysisScreenTest : public QObject {
    Q_OBJECT
    platform::ui::ScriptedDialogs* dialogs = nullptr;
    // The fixture is declared before the screen, and the screen is built on the fixture's dm. So
    // the screen goes first, both in cleanup and by member order.
    std::unique_ptr<testsupport::DmFixture> f;
    std::unique_ptr<TfEfactAnaliza> screen;

    // A message with the values the retrieval reads out of its XML.
    void receive(const std::string& creare, const std::string& id, const Value& date,
                 const std::string& number, const std::string& partner, double total,
                 const Value& rounding, const std::string& tip = "FACTURA PRIMITA") {
        // msg_index_incarcare is '9' followed by the id, which is why the rows read "9a1", "9b1"
        // and so on.
        f->erp.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip,"
            " msg_index_incarcare, data_doc_xml, nr_doc_xml, partener_xml, val_cu_tva_mon_xml,"
            " val_rotunjire_plata_xml) VALUES ($1, $2, $3, '9' || $2, $4, $5, $6, $7, $8)",
            {Value(creare), Value(id), Value(tip), date, Value(number), Value(partner),
             Value(total), rounding});
    }
    // The ERP document an import booked for a message.
    void book(const std::string& creare, const std::string& id, const std::string& number,
              double value, const std::string& currency) {
        f->erp.exec(
            "INSERT INTO doc (data_doc, tip_doc, nr_doc, val_mon, moneda)"
            " VALUES ('2024-03-10', 'FF', $1, $2, $3)",
            {Value(number), Value(value), Value(currency)});
        // The link row ties the message (msg_data_creare, msg_id) to the document just inserted by
        // its date, type FF and number. Without it the message lists with empty ERP columns, as c2
        // and f1 do.
        f->erp.exec(
            "INSERT INTO anaf_e_fact_msg_doc (msg_data_creare, msg_id, data_doc, tip_doc, nr_doc)"
            " VALUES ($1, $2, '2024-03-10', 'FF', $3)",
            {Value(creare), Value(id), Value(number)});
    }
    void search(const QDate& from, const QDate& to) {
        screen->cxDateEditDataIncep->setDate(from);
        screen->cxDateEditDataSfarsit->setDate(to);
        screen->ButtonCauta->click();
    }
    // index|msg_data_creare|total|rounding|ERP value|currency|dif|ERP number, as the grid shows.
    QStringList shown() const {
        const auto& model = screen->cxGrid1->model();
        QStringList rows;
        // Rows come in the order the grid shows them, not model order, so the expected lists
        // follow the grid's sort.
        for (const int row : screen->cxGrid1->rowsInViewOrder()) {
            QStringList cells;
            for (const char* field :
                 {"msg_index_incarcare", "msg_data_creare", "val_cu_tva_mon_xml",
                  "val_rotunjire_plata_xml", "val_mon", "moneda", "dif", "nr_doc_qor"})
                cells << model.displayText(row, model.columnOf(field));
            rows << cells.join('|');
        }
        return rows;
    }

  private slots:
    void init() {
        // The scripted dialogs are installed before the fixture and screen exist, so every error
        // and message is recorded. The raw pointer is kept because ownership moves to setDialogs.
        auto d = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs = d.get();
        platform::ui::setDialogs(std::move(d));
        f = std::make_unique<testsupport::DmFixture>(false);
        const Value mar5(platform::pg::makeDate(2024, 3, 5));
        receive("202403051000", "a1", mar5, "1", "Alfa SRL", 119.01, Value(-0.01));
        book("202403051000", "a1", "1", 119.00, "RON");
        receive("202403051001", "b1", mar5, "1", "Beta SRL", 50.00, Value(0.01));
        book("202403051001", "b1", "2", 45.01, "EUR");  // booked for less
        const Value mar6(platform::pg::makeDate(2024, 3, 6));
        receive("202403061000", "c1", mar6, "7", "Gama SRL", 200.00, Value());
        book("202403061000", "c1", "3", 200.00, "RON");
        // Same number, partner and date as c1 but not booked, so it lists with empty ERP columns
        // beside the booked one.
        receive("202403071000", "c2", mar6, "7", "Gama SRL", 200.00, Value());  // again
        receive("202403081000", "d1", Value(platform::pg::makeDate(2024, 3, 4)), "9", "Delta SRL",
                10.00, Value());  // delivered in the period, dated before it
        receive("202403091000", "f1", Value(platform::pg::makeDate(2024, 3, 9)), "2", "Alfa SRL",
                119.00, Value());  // not imported
        // Dated in the period but of the other message type, so it lists only when vMsgTip is
        // FACTURA TRIMISA.
        receive("202403051500", "e1", mar5, "3", "Noi SRL", 10.00, Value(), "FACTURA TRIMISA");
        // No invoice date, so no period takes it in.
        receive("202403051600", "g1", Value(), "4", "Fara data SRL", 1.00, Value());
        screen = std::make_unique<TfEfactAnaliza>(*f->dm);
        screen->vMsgTip = "FACTURA PRIMITA";
        screen->show();
    }
    void cleanup() {
        screen.reset();
        f.reset();
        platform::ui::setDialogs(nullptr);
    }

    void listsTheInvoicesDatedInThePeriodNextToWhatTheErpBooked() {
        ShowSpy spy;
        screen->LabelWait->installEventFilter(&spy);
        // Of the eight messages, d1 (dated March 4), e1 (other type) and g1 (no date) drop out,
        // leaving five. The dif matches total plus rounding minus ERP value: 50.00 + 0.01 − 45.01
        // = 5.00 for b1, 119.01 − 0.01 − 119.00 = 0.00 for a1, and a missing rounding counts as
        // zero for c1.
        search(QDate(2024, 3, 5), QDate(2024, 3, 9));
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        // The wait label is shown once during the search and hidden again after it.
        QCOMPARE(spy.shown, 1);
        QVERIFY(screen->LabelWait->isHidden());
        QCOMPARE(shown(), (QStringList{"9b1|202403051001|50.00|0.01|45.01|EUR|5.00|2",
                                       "9a1|202403051000|119.01|-0.01|119.00|RON|0.00|1",
                                       "9c2|202403071000|200.00|||||",
                                       "9c1|202403061000|200.00||200.00|RON|0.00|3",
                                       "9f1|202403091000|119.00|||||"}));

        // the message type is the one the menu set
        screen->vMsgTip = "FACTURA TRIMISA";
        // The dates stay as set, so only the type changes what is listed.
        screen->ButtonCauta->click();
        QCOMPARE(shown(), QStringList{"9e1|202403051500|10.00|||||"});
    }

    void aScreenReaderNamesEveryControlAndChoosesRowsThroughTheTable() {
        search(QDate(2024, 3, 5), QDate(2024, 3, 9));
        const QStringList unnamed = testsupport::unnamedInteractive(screen.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('|')));
        QCOMPARE(screen->cxDateEditDataSfarsit->accessibleName(), QStringLiteral("Data sfarsit"));
        // Row 3 is chosen through the accessible table interface. QTRY_COMPARE retries until the
        // grid's current row follows.
        QVERIFY(testsupport::selectRowThroughTable(screen.get(), 3));
        QTRY_COMPARE(screen->cxGrid1->currentViewRow(), 3);
    }

    void aFailingSearchKeepsTheRowsShown() {
        // March 5 to 6 lists a1, b1, c1 and c2, four rows.
        search(QDate(2024, 3, 5), QDate(2024, 3, 6));
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 4);
        // Renaming the view the screen reads makes the next search fail in the database.
        f->erp.exec("ALTER VIEW view_anaf_e_fact_analiza RENAME TO view_gone");
        search(QDate(2024, 3, 1), QDate(2024, 3, 31));
        QCOMPARE(dialogs->errors().size(), 1);
        QVERIFY(dialogs->errors()[0].contains("view_anaf_e_fact_analiza"));
        QVERIFY(screen->LabelWait->isHidden());
        // After the failed search the earlier four rows stay, in their order, and the only error
        // names the view.
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 4);
        QCOMPARE(shown().first(), QStringLiteral("9b1|202403051001|50.00|0.01|45.01|EUR|5.00|2"));
    }

    void thePeriodIsSetOnceAndShowingAgainKeepsIt() {
        const QDate today = QDate::currentDate();
        // On first show the period runs from 30 days before today to today.
        QCOMPARE(screen->cxDateEditDataIncep->date(), today.addDays(-30));
        QCOMPARE(screen->cxDateEditDataSfarsit->date(), today);
        screen->cxDateEditDataIncep->setDate(QDate(2024, 3, 5));
        // Closing and showing again must not put the defaults back.
        screen->close();
        screen->show();
        QCOMPARE(screen->cxDateEditDataIncep->date(), QDate(2024, 3, 5));
        QCOMPARE(screen->cxDateEditDataSfarsit->date(), today);
    }

    void exportProposesItsFileInTheDocumentsFolder() {
        search(QDate(2024, 3, 5), QDate(2024, 3, 9));
        // The process id keeps the file apart from other runs sharing the temporary folder.
        const QString path = QDir::tempPath() + "/analiza-" + QString::number(getpid()) + ".xlsx";
        // The queued name answers the save dialog. An empty queue acts as a cancelled dialog, as
        // the second click shows.
        dialogs->fileNames << path;
        screen->ButtonExport->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join('|')));
        QCOMPARE(dialogs->shown.first().kind, QStringLiteral("save"));
        QCOMPARE(dialogs->shown.first().proposed,
                 QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                     .filePath("ExportAnalizaFacturiElectronice.xlsx"));
        QCOMPARE(dialogs->messages(), QStringList{"Fisierul a fost exportat in " + path});
        pugi::xml_document sheet;
        QVERIFY(sheet.load_string(
            testsupport::zipEntry(path.toStdString(), "xl/worksheets/sheet1.xml").c_str()));
        // One header row plus the five rows listed.
        QCOMPARE(static_cast<int>(sheet.select_nodes("//*[local-name()='row']").size()), 1 + 5);
        QFile::remove(path);

        dialogs->fileNames.clear();  // cancelled: nothing more
        screen->ButtonExport->click();
        // Still only the message from the first export.
        QCOMPARE(dialogs->messages().size(), 1);
    }
};

// QTEST_MAIN supplies main, creating the application the widgets need and running each private
// slot as a test.
QTEST_MAIN(AnalysisScreenTest)
#include "analysis_screen_test.moc"
