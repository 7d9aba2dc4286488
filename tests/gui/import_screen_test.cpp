// The supplier-invoice import screen offscreen: the shared actions, import, marks, import all,
// the grid's filter and export, against the sandbox database and the stand-in.
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <pugixml.hpp>

#include "app/u_fMainMenu.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "platform/ui/grid/grid_delegate.h"
#include "platform/ui/grid/grid_table_view.h"
#include "screens/list_screen_actions.h"
#include "screens/u_fSupplierInvoiceImport.h"
#include "support/accessibility.h"
#include "support/retrieval_fixture.h"
#include "support/scripted_ui.h"
#include "support/small_file_system.h"
#include "support/test_helpers.h"

using testsupport::zipEntry;

namespace {

// Template for one UBL invoice: %1 takes the message number, used both as the invoice ID and in
// the supplier name, and %2 takes the tax-inclusive total. The type code in the XML is the same
// for every message; the per-message type is carried separately in the database column.
const char* const kInvoice =
    R"(<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2" xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"><cbc:ID>%1</cbc:ID><cbc:IssueDate>2024-03-01</cbc:IssueDate><cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode><cac:AccountingSupplierParty><cac:Party><cac:PartyLegalEntity><cbc:RegistrationName>Furnizor %1</cbc:RegistrationName></cac:PartyLegalEntity></cac:Party></cac:AccountingSupplierParty><cac:LegalMonetaryTotal><cbc:TaxInclusiveAmount currencyID="RON">%2</cbc:TaxInclusiveAmount></cac:LegalMonetaryTotal></Invoice>)";

// Fills the template in argument order, so xmlFor(3, 301.5) gives ID 3, supplier "Furnizor 3" and
// total 301.5. The double goes through QString::arg's default format, so 201.0 is written as 201.
std::string xmlFor(int n, double total) {
    return QString::fromLatin1(kInvoice).arg(n).arg(total).toStdString();
}

}  // namespace

// Qt Test runs each private slot as one test, with init() before it and cleanup() after it. Every
// test therefore starts from a new fixture database, five seeded messages and a newly shown
// screen.
class ImportScreenTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::ScriptedUi> ui;
    // Non-owning pointers into the scripted UI. Tests queue answers and file names on it and read
    // back the errors, messages and dialogs it showed. They stay valid only while `ui` lives.
    platform::ui::ScriptedDialogs* dialogs = nullptr;
    // Records the paths the screen asked the shell to open, so tests can read the files written
    // for viewing.
    platform::ui::RecordingShell* shell = nullptr;
    std::unique_ptr<testsupport::RetrievalFixture> f;
    // Built on the fixture's data module, so it must be destroyed before `f`.
    std::unique_ptr<TfSupplierInvoiceImport> screen;

    // Sets both date boxes and presses the search button, the same path an operator takes. Tests
    // that must not search, or must search in another way, set the dates themselves.
    void search(const QDate& from, const QDate& to) {
        screen->cxDateEditIncep->setDate(from);
        screen->cxDateEditSfarsit->setDate(to);
        screen->ButtonCauta->click();
    }
    // Counts the ERP supplier documents of both document types. Each successful import adds one,
    // so this count is the number of imports done (plus any document a test inserts by hand).
    int calls() const {
        return std::stoi(
            f->db.erp.scalar("SELECT count(*) FROM doc WHERE tip_doc IN ('FF', 'FFR')"));
    }

  private slots:
    // Seeds five messages. Message n has creation stamp yyyyMMddHHmm at 10:00 on day n, upload
    // index 90n, total n × 100.5 and document number Fn. Message 3 is typed 381, message 4 has no
    // type, and the others are typed 380. For example, n = 4 gives stamp ...0410 00, index 904,
    // total 402 and a NULL type.
    void init() {
        ui = std::make_unique<testsupport::ScriptedUi>();
        dialogs = ui->dialogs;
        shell = ui->shell;
        f = std::make_unique<testsupport::RetrievalFixture>();
        // five received invoices on 2024-03-01..05; the third is a credit note without XML type
        for (int n = 1; n <= 5; ++n)
            f->db.erp.exec(
                "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, "
                "msg_index_incarcare,"
                " msg_factura_xml, msg_zip, type_code_doc_xml, nr_doc_xml, val_cu_tva_mon_xml, "
                "data_doc_xml)"
                " VALUES ($1, $2, 'FACTURA PRIMITA', $3, $4, '\\x504b0304', $5, $6, $7, "
                "'2024-03-01')",
                {platform::pg::Value("2024030" + std::to_string(n) + "1000"),
                 platform::pg::Value(std::to_string(n)),
                 platform::pg::Value("90" + std::to_string(n)),
                 platform::pg::Value(xmlFor(n, n * 100.5)),
                 n == 3   ? platform::pg::Value("381")
                 : n == 4 ? platform::pg::Value()
                          : platform::pg::Value("380"),
                 platform::pg::Value("F" + std::to_string(n)), platform::pg::Value(n * 100.5)});
        // Copies the same keys into the supplier-message table. The mark and legacy-mark tests
        // join the two tables on (msg_data_creare, msg_id) and need a matching row in each.
        f->db.erp.exec(
            "INSERT INTO anaf_e_fact_furn_msg (msg_data_creare, msg_id, msg_tip) "
            "SELECT msg_data_creare, msg_id, msg_tip FROM anaf_e_fact_msg_toate");
        // their archives' seals were found valid when they were retrieved
        f->db.erp.exec(
            "INSERT INTO tarvelo.sigilii_mesaje (data_creare, id, mod_verificare, verdict) "
            "SELECT msg_data_creare, msg_id, 'offline', 'valid' FROM anaf_e_fact_msg_toate");
        // Created only after the rows exist, so its first reading already sees them.
        screen = std::make_unique<TfSupplierInvoiceImport>(*f->db.dm);
        screen->show();
        // Process-wide, with overwrite on, so every test points at the same temporary directory
        // whatever the environment held before.
        setenv("TARVELO_COMMON_DATA_DIR", (QDir::tempPath() + "/tarvelo-pdf").toUtf8().constData(),
               1);
    }
    // Destroys in reverse order of use: the screen first, because it was built on the fixture's
    // data module, then the fixture, then the scripted UI that owns dialogs and shell.
    void cleanup() {
        screen.reset();
        f.reset();
        ui.reset();
    }

    // Before any search, both whole-list actions find an empty grid and each reports the same
    // error. The default period runs from seven days back to today. A period whose end comes
    // before its start is still searched and simply returns no rows.
    void actionsBeforeTheFirstSearchSayThereAreNoRows() {
        screen->ButtonVeziXml->click();
        screen->ButtonScrieTotInQOR->click();
        QCOMPARE(dialogs->errors(),
                 (QStringList{"Nu aveti inregistrari.", "Nu aveti inregistrari."}));
        QCOMPARE(screen->cxDateEditSfarsit->date(), QDate::currentDate());
        QCOMPARE(screen->cxDateEditIncep->date(), QDate::currentDate().addDays(-7));
        search(QDate(2024, 3, 5), QDate(2024, 3, 1));  // the end before the start
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 0);
    }

    // Minimising and then showing through the main menu counts as a restore, so the operator's
    // dates survive and the next search uses them. A real close followed by a show resets the
    // period to the default week.
    void aRestoreFromMinimisedKeepsTheOperatorsPeriod() {
        const QDate today = QDate::currentDate();
        screen->cxDateEditIncep->setDate(QDate(2024, 3, 1));
        screen->cxDateEditSfarsit->setDate(QDate(2024, 3, 5));
        screen->showMinimized();  // to the taskbar and back, as the main menu brings it
        TfMainMenu::showScreen(screen.get());
        QVERIFY(!screen->isMinimized());
        QCOMPARE(screen->cxDateEditIncep->date(), QDate(2024, 3, 1));
        QCOMPARE(screen->cxDateEditSfarsit->date(), QDate(2024, 3, 5));
        screen->ButtonCauta->click();  // the operator's period, not another one
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 5);

        screen->close();
        TfMainMenu::showScreen(screen.get());
        QCOMPARE(screen->cxDateEditIncep->date(), today.addDays(-7));
        QCOMPARE(screen->cxDateEditSfarsit->date(), today);
    }

    // The grid as this screen declares it: a remark edits with the one-line memo editor, a sum
    // too wide for its footer cell never shows as another number, and a group row stands for its
    // group's first invoice, so the export and the import of all work from it.
    // The list shown is always that of the period shown: a new showing reads it again for its
    // period, and a date changed without "Cauta" holds back what acts on the whole list.
    void theListIsAlwaysThatOfThePeriodShown() {
        // A sixth message stamped today at 09:00 with id 't'. It is the only row inside the
        // default week, which shows whether the reopened screen read the list again for its new
        // period.
        const QDate today = QDate::currentDate();
        f->db.erp.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip) VALUES ($1, 't', "
            "'FACTURA PRIMITA')",
            {platform::pg::Value(today.toString(QStringLiteral("yyyyMMdd")).toStdString() +
                                 "0900")});
        // The five seeded messages only; 't' falls outside this period.
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 5);
        screen->close();
        TfMainMenu::showScreen(screen.get());
        QCOMPARE(screen->cxDateEditIncep->date(), today.addDays(-7));
        // QTRY waits because the list for the new showing may arrive after showScreen returns.
        QTRY_COMPARE(screen->cxGrid1->visibleRowCount(), 1);
        QCOMPARE(screen->actions().current("msg_id").asString(), std::string("t"));
        const QString note = QString::fromLatin1(ListScreenActions::kPressSearch);
        QVERIFY(!screen->cxGrid1->infoPanel()->text().contains(note));

        // A date changed without searching makes the grid disagree with the boxes. From then on
        // the info panel carries the press-search note, and whole-list actions are refused.
        screen->cxDateEditIncep->setDate(QDate(2024, 3, 1));  // no "Cauta"
        QVERIFY2(screen->cxGrid1->infoPanel()->text().contains(note),
                 qPrintable(screen->cxGrid1->infoPanel()->text()));
        // An answer and a file name are queued so that, if either refused action did go on to ask
        // or choose a file, it would find them. The counts below show that neither did.
        dialogs->answers << platform::ui::Answer::Yes;
        dialogs->fileNames << QDir::tempPath() + "/never.xlsx";
        screen->ButtonScrieTotInQOR->click();
        screen->ButtonExport->click();
        const QString refused = QString::fromLatin1(ListScreenActions::kNotOfPeriod);
        QCOMPARE(dialogs->errors(), (QStringList{refused, refused}));
        QCOMPARE(dialogs->shown.size(), 2);  // nothing asked, no file chosen
        QCOMPARE(calls(), 0);
        QVERIFY(!QFile::exists(QDir::tempPath() + "/never.xlsx"));
        // what acts on one row still does
        screen->ButtonMarcheazaInsQor->click();
        QCOMPARE(dialogs->errors().size(), 2);

        // The search now spans from the first seeded day to today: the five seeded messages plus
        // 't' make 6 rows, and the note goes away.
        screen->ButtonCauta->click();
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 6);
        QVERIFY(!screen->cxGrid1->infoPanel()->text().contains(note));
    }

    void theGridOfTheScreenEditsSumsAndGroupsSoundly() {
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        auto* grid = screen->cxGrid1;
        auto* view = grid->view();
        // View column positions of the remark and total columns in this screen's layout. They
        // change if the grid's columns are reordered.
        const int obsMsg = 12, total = 6;
        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, obsMsg));
        // Opening the editor on a remark cell must produce the one-line memo editor. Escape then
        // leaves the edit without writing anything.
        view->edit(view->currentIndex());
        auto* editor =
            qobject_cast<platform::ui::OneLineMemoEditor*>(view->indexWidget(view->currentIndex()));
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Escape);

        // 100.50 + 201 + 402 + 502.50, less the credit note's 301.50
        QCOMPARE(grid->footerSum("val_cu_tva_mon_xml"), 904.5);
        platform::ui::GridFooterCell* cell = nullptr;
        for (auto* c : grid->footer()->findChildren<platform::ui::GridFooterCell*>())
            if (c->property("field").toString() == QLatin1String("val_cu_tva_mon_xml")) cell = c;
        QVERIFY(cell);
        // Narrows the total column step by step. At each width the footer cell shows either the
        // full "904.50" or no digit at all, so a clipped value such as "04.5" would fail. A hidden
        // cell counts as showing nothing.
        for (int width : {200, 60, 40, 25}) {
            view->setColumnWidth(total, width);
            QApplication::processEvents();
            const QString shown = cell->isVisible() ? cell->shownText() : QString();
            QVERIFY2(shown == QStringLiteral("904.50") ||
                         !shown.contains(QRegularExpression(QStringLiteral("\\d"))),
                     qPrintable(QStringLiteral("%1 px: %2").arg(width).arg(shown)));
        }

        // All five rows share one document date, so grouping gives a single group. Index (0, 1) of
        // the group model selects that group's header row.
        grid->setGroupColumns({"data_doc_xml"});
        view->setCurrentIndex(grid->groupModel().index(0, 1));
        QVERIFY(grid->isGroupRowCurrent());
        const QString path = QDir::tempPath() + "/lista-" + QString::number(getpid());
        // No extension is typed. The export appends ".xlsx", and the bare path must not exist
        // afterwards.
        dialogs->fileNames << path;  // typed without its extension
        screen->ButtonExport->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join("|")));
        QCOMPARE(dialogs->messages().last(), "Fisierul a fost exportat in " + path + ".xlsx");
        QVERIFY(!QFile::exists(path));
        QVERIFY(QFile::remove(path + ".xlsx"));

        // With the group row current, import all still covers the five invoices: five documents.
        dialogs->answers << platform::ui::Answer::Yes;
        screen->ButtonScrieTotInQOR->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join("|")));
        QCOMPARE(calls(), 5);
    }

    // The currency of each invoice beside its total, read from the XML (with or without a
    // namespace prefix), and the footer's sum per currency with the credit note reversed, in the
    // desk's own separators.
    void sumsAreKeptPerCurrencyAndShownInTheDesksFormat() {
        // Inserts a currency element after the type code of every message. Message 2 gets EUR.
        // Message 4 gets an unprefixed element with an attribute and a value padded with a newline
        // and spaces, which must still read as RON. The others get prefixed RON.
        f->db.erp.exec(
            "UPDATE anaf_e_fact_msg_toate SET msg_factura_xml = replace(msg_factura_xml,"
            " '</cbc:InvoiceTypeCode>', '</cbc:InvoiceTypeCode>' || CASE msg_id"
            " WHEN '2' THEN '<cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>'"
            " WHEN '4' THEN E'<DocumentCurrencyCode listID=\"ISO 4217\">\n RON "
            "</DocumentCurrencyCode>'"
            " ELSE '<cbc:DocumentCurrencyCode>RON</cbc:DocumentCurrencyCode>' END)");
        // The desk's locale uses a comma as decimal separator, so displayed amounts read "502,50".
        testsupport::ScopedLocale desk(testsupport::kRomanianDesk);
        QVERIFY(desk.active());
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        auto* grid = screen->cxGrid1;
        const auto& m = grid->model();
        const int total = m.columnOf("val_cu_tva_mon_xml");
        // The currency column is placed directly after the amount it qualifies, with its field
        // name as header.
        QCOMPARE(m.columnOf("moneda"), total + 1);  // right after the amount
        QCOMPARE(m.headerData(total + 1, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("moneda"));
        // Display text of the amount and the currency for the first five model rows, newest
        // message first.
        QStringList shown;  // newest first: 5 .. 1
        for (int r = 0; r < 5; ++r)
            shown << m.data(m.index(r, total), Qt::DisplayRole).toString() + " " +
                         m.data(m.index(r, total + 1), Qt::DisplayRole).toString();
        QCOMPARE(shown, (QStringList{"502,50 RON", "402,00 RON", "301,50 RON", "201,00 EUR",
                                     "100,50 RON"}));
        // 502.50 + 402 + 100.50 less the credit note's 301.50 in RON; 201 in EUR.
        QCOMPARE(QString::fromStdString(grid->footerSums("val_cu_tva_mon_xml").text()),
                 QStringLiteral("703,50 RON; 201,00 EUR"));
        // The filter matches "EUR" from lowercase input. With only one currency left, the footer
        // shows the bare sum without a currency code.
        grid->setColumnFilter("moneda", QStringLiteral("eur"));
        QCOMPARE(QString::fromStdString(grid->footerSums("val_cu_tva_mon_xml").text()),
                 QStringLiteral("201,00"));
        grid->setColumnFilter("moneda", {});
        // The amount is displayed as "301,50", yet a filter typed with a dot still finds exactly
        // the credit note.
        grid->setColumnFilter("val_cu_tva_mon_xml", QStringLiteral("301.5"));  // typed either way
        QCOMPARE(grid->visibleRowCount(), 1);
    }

    // A long list shows its first rows at once and the rest when read; importing all waits for
    // the rest: here the only invoices not yet imported are the oldest, past the first rows.
    void aLongListImportsAllOfItNotOnlyTheRowsShownFirst() {
        // 1100 messages on day 10, all already marked as imported. Shown newest first, they fill
        // the first 1000 rows, and the five pending invoices come after them.
        f->db.erp.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, data_ins_qor)"
            " SELECT '202403101000', 'g' || i, 'FACTURA PRIMITA', now()"
            " FROM generate_series(1, 1100) i");
        search(QDate(2024, 3, 1), QDate(2024, 3, 10));
        // Only the first 1000 rows are shown at once, and the info panel reports that the rest are
        // still loading.
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 1000);
        QVERIFY(screen->cxGrid1->infoPanel()->text().contains(QStringLiteral("se incarca")));
        dialogs->answers << platform::ui::Answer::Yes;
        // Import all waits for the full list: the five pending invoices are imported, and the grid
        // then holds all 1105 rows.
        screen->ButtonScrieTotInQOR->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join("|")));
        QCOMPARE(calls(), 5);
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 1105);
    }

    // Both days of the period whole, from 00:00 of the first to 23:59 of the last, and nothing
    // of the day after; the reader's verdict on each invoice comes with it.
    void thePeriodHoldsItsDaysWholeWithTheReadersVerdict() {
        // Four boundary messages: one minute before the period, its first minute, its last minute
        // and the minute after it. Their XML is a non-invoice root, an absent value, or a bare
        // Invoice.
        f->db.erp.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip, msg_factura_xml)"
            " VALUES ('202402292359', 'before', 'FACTURA PRIMITA', '<Invoice/>'),"
            " ('202403010000', 'first', 'FACTURA PRIMITA', '<Order/>'),"
            " ('202403052359', 'last', 'FACTURA PRIMITA', NULL),"
            " ('202403060000', 'after', 'FACTURA PRIMITA', '<Invoice/>')");
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        // Five seeded messages plus "first" and "last" give 7; "before" and "after" stay out.
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 7);
        QStringList ids, verdicts;
        // Walks the rows in view order and maps each one to its dataset row, so the sort the
        // operator sees is what is checked.
        for (int row : screen->cxGrid1->rowsInViewOrder()) {
            const auto& values = screen->dsAnafEfactMsgToate.row(row);
            auto at = [&](const char* field) {
                return QString::fromStdString(
                    values[static_cast<size_t>(screen->dsAnafEfactMsgToate.columnIndex(field))]
                        .asString());
            };
            ids << at("msg_id");
            verdicts << at("err_xml");
        }
        QCOMPARE(ids, (QStringList{"last", "5", "4", "3", "2", "1", "first"}));
        // "last" has NULL XML, which the reader reports as missing. "first" has an Order root,
        // which is reported as not a UBL invoice, naming the root it found.
        QCOMPARE(verdicts.first(), QStringLiteral("XML lipsa"));
        QCOMPARE(verdicts.last(),
                 QStringLiteral("Documentul nu este o factura UBL (element radacina Order)"));
    }

    void viewXmlPdfAndZip() {
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 5);
        // View row 0 is message 5 because the list is newest first.
        screen->cxGrid1->setCurrentViewRow(0);  // newest first: message 5
        // The XML is written to a file named after the upload index (905) and handed to the shell
        // to open.
        screen->ButtonVeziXml->click();
        QCOMPARE(shell->opened.size(), 1);
        QFile xml(shell->opened[0]);
        QVERIFY(xml.open(QIODevice::ReadOnly));
        const QByteArray bytes = xml.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF<Invoice"));
        // The saved file keeps the Invoice root at both ends and ends with a CRLF line break.
        QVERIFY(bytes.endsWith("</Invoice>\r\n"));
        QVERIFY(shell->opened[0].endsWith("905.xml"));

        // type codes 380 and empty render as Invoice, 381 as CreditNote
        for (int viewRow : {0, 1, 2}) {  // messages 5 (380), 4 (empty), 3 (381)
            screen->cxGrid1->setCurrentViewRow(viewRow);
            screen->ButtonXmlToPDF->click();
        }
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join("|")));
        QStringList kinds;
        for (const auto& r : f->standin.requests())
            kinds << QString::fromStdString(r["path"]).section('/', -2, -2);
        QCOMPARE(kinds, (QStringList{"FACT1", "FACT1", "FCN"}));
        QVERIFY(shell->opened.last().endsWith("903.pdf"));

        const QString zipPath =
            QDir::tempPath() + "/tarvelo-test-" + QString::number(getpid()) + ".zip";
        // The chosen file must receive exactly the msg_zip bytes stored by init, and the message
        // repeats the path that was chosen.
        dialogs->fileNames << zipPath;
        screen->ButtonDescZip->click();
        QFile zip(zipPath);
        QVERIFY(zip.open(QIODevice::ReadOnly));
        QCOMPARE(zip.readAll(), QByteArray("PK\x03\x04"));
        QCOMPARE(dialogs->messages().last(), "S-a descarcat fisierul in " + zipPath);
        zip.remove();

        // on a full disk: the system's reason, the earlier file as it was, nothing beside it
        testsupport::SmallFileSystem disk;
        if (!disk.mounted()) QSKIP("a small file system needs root to mount; skipped");
        // A file with earlier content already exists. fillLeaving(0) then leaves no free space, so
        // the write must fail.
        const auto full = disk.root() / "mesaj.zip";
        std::ofstream(full) << "earlier";
        disk.fillLeaving(0);
        dialogs->fileNames << QString::fromStdString(full.string());
        screen->ButtonDescZip->click();
        // The error carries the operating system's reason. The earlier content is unchanged, and
        // no other name is left in the directory, so the failed write left nothing behind.
        QVERIFY2(!dialogs->errors().isEmpty() &&
                     dialogs->errors().last().contains(QStringLiteral("No space left on device")),
                 qPrintable(dialogs->errors().join("|")));
        QCOMPARE(testsupport::readFile(full), std::string("earlier"));
        QCOMPARE(disk.otherNames(), std::string("mesaj.zip"));
    }

    void aScreenReaderNamesEveryControlAndChoosesRowsThroughTheTable() {
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        // Lists the interactive widgets without an accessible name, joined with '|' in the failure
        // text so they can be found.
        const QStringList unnamed = testsupport::unnamedInteractive(screen.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('|')));
        // The start date's label is tied to its date box as buddy. The end box carries its name
        // directly, and the partner memo is named after its field.
        for (auto* label : screen->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Data inceput"))
                QCOMPARE(label->buddy(), screen->cxDateEditIncep);
        QCOMPARE(screen->cxDateEditSfarsit->accessibleName(), QStringLiteral("Data sfarsit"));
        auto* partner = screen->findChild<QPlainTextEdit*>(QStringLiteral("Memo_partener_xml"));
        QCOMPARE(partner->accessibleName(), QStringLiteral("partener_xml"));

        // Selects view row 3 through the table's accessibility interface rather than the view. The
        // info panel then counts rows from one, so row 3 reads "4 din 5".
        QVERIFY(testsupport::selectRowThroughTable(screen.get(), 3));
        QTRY_COMPARE(screen->cxGrid1->currentViewRow(), 3);
        QCOMPARE(screen->cxGrid1->infoPanel()->text(), QStringLiteral("Inregistrarea 4 din 5"));
    }

    void aFailedAnafRenderingOffersTheLocalOne() {
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        screen->cxGrid1->setCurrentViewRow(0);  // message 5
        // The transformation endpoint fails with 503 for the next two requests only. The third
        // click therefore reaches the working service.
        f->standin.fault({{"path", "/prod/FCTEL/rest/transformare"},
                          {"status", 503},
                          {"body", "Serviciu indisponibil"},
                          {"times", 2}});
        // One answer for each failing click: the first declines the local rendering, the second
        // accepts it.
        dialogs->answers << platform::ui::Answer::No << platform::ui::Answer::Yes;
        screen->ButtonXmlToPDF->click();  // declined: nothing opened
        QVERIFY(shell->opened.isEmpty());
        screen->ButtonXmlToPDF->click();
        const QString anafError = QStringLiteral(
            "(Transformare_xml_eFact_pdf) EROARE - XML-ul nu s-a putut transforma in PDF. "
            "StatusCode =  503, content = Serviciu indisponibil");
        // The error text is compared exactly, including the double space after "StatusCode =".
        QCOMPARE(dialogs->errors(), (QStringList{anafError, anafError}));
        // the error first, then the offer
        QCOMPARE(dialogs->shown[0].kind, QStringLiteral("error"));
        QCOMPARE(dialogs->shown[1].kind, QStringLiteral("ask"));
        QCOMPARE(dialogs->shown[1].text, QString::fromUtf8(ListScreenActions::kOfferLocalPdf));
        // Only the accepted offer opened a file: a locally rendered PDF named after index 905 with
        // a "_local" suffix.
        QCOMPARE(shell->opened.size(), 1);
        QVERIFY(shell->opened[0].endsWith(QStringLiteral("/905_local.pdf")));
        QFile pdf(shell->opened[0]);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.readAll().startsWith("%PDF-"));

        // with ANAF back, its own rendering again and no offer
        screen->ButtonXmlToPDF->click();
        // The two failing clicks showed an error and a question each, and the successful third
        // click added no dialog.
        QCOMPARE(dialogs->shown.size(), 4);
        QVERIFY(shell->opened.last().endsWith(QStringLiteral("/905.pdf")));
    }

    void importCurrentRespectsTheMarkButNotTheErpDocument() {
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        // The mark is set in the database after the search, so the grid only sees it after the
        // second search.
        f->db.erp.exec("UPDATE anaf_e_fact_msg_toate SET data_ins_qor = now() WHERE msg_id = '5'");
        screen->ButtonCauta->click();
        screen->cxGrid1->setCurrentViewRow(0);
        // The current row is already marked, so importing it is refused and no document is
        // created.
        screen->ButtonScrieUnuInQOR->click();
        QCOMPARE(dialogs->errors(), QStringList{"Factura este deja importata/marcata in QOR."});
        QCOMPARE(calls(), 0);
        screen->cxGrid1->setCurrentViewRow(1);  // message 4: pending
        screen->ButtonScrieUnuInQOR->click();
        QCOMPARE(calls(), 1);
        // A clean import leaves no import error on the message.
        QCOMPARE(
            f->db.erp.scalar(
                "SELECT coalesce(err_ins_qor, '-') FROM anaf_e_fact_msg_toate WHERE msg_id = '4'"),
            std::string("-"));
        // the ERP's own number; the XML's stays on the document
        QCOMPARE(
            f->db.erp.scalar("SELECT nr_doc_furnizor FROM doc WHERE tip_doc = 'FF' AND nr_doc = $1",
                             {screen->actions().current("nr_doc_qor")}),
            std::string("4"));
        // The current row was refreshed after the import: it carries the new document's ERP
        // number, used in the lookup above, and the import time.
        QVERIFY(!screen->actions().current("data_ins_qor").isNull());
    }

    // An invoice whose seal failed is not imported until the operator, asked first, marks it
    // "verificat manual"; the column "Sigiliu ANAF" says which.
    void aFailedSealStopsTheImportUntilMarkedVerificatManual() {
        // Message 4's seal becomes invalid with a reason. The seal column shows the verdict and
        // the reason joined by ": ".
        f->db.erp.exec(
            "UPDATE tarvelo.sigilii_mesaje SET verdict = 'invalid', motiv = 'amprenta facturii nu "
            "corespunde cu DigestValue din semnatura' WHERE id = '4'");
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        screen->cxGrid1->setCurrentViewRow(1);  // message 4
        QCOMPARE(screen->actions().current("sigiliu_anaf").asString(),
                 std::string("invalid: amprenta facturii nu corespunde cu DigestValue din "
                             "semnatura"));
        // Refused with the reason quoted in the error, and nothing imported.
        screen->ButtonScrieUnuInQOR->click();
        QCOMPARE(dialogs->errors(),
                 QStringList{"Factura nu se importa: sigiliul ANAF este invalid (amprenta facturii "
                             "nu corespunde cu DigestValue din semnatura). Verificati factura si "
                             "marcati-o \"verificat manual\" pentru a o importa."});
        QCOMPARE(calls(), 0);
        // Counts the manual-check marks recorded for message 4 under the operator's login.
        auto marks = [&] {
            return f->db.erp.scalar(
                "SELECT count(*) FROM tarvelo.sigilii_verificate_manual WHERE id = '4' AND "
                "operator = 'ana.popescu'");
        };
        // Cancel on the confirmation records no mark. Yes records exactly one mark and keeps
        // message 4 current, whose seal column now reads "verificat manual (invalid)".
        dialogs->answers << platform::ui::Answer::Cancel;
        screen->ButtonSigiliuVerificatManual->click();
        QCOMPARE(marks(), std::string("0"));
        dialogs->answers << platform::ui::Answer::Yes;
        screen->ButtonSigiliuVerificatManual->click();
        QCOMPARE(marks(), std::string("1"));
        QCOMPARE(screen->actions().current("msg_id").asString(), std::string("4"));
        QCOMPARE(screen->actions().current("sigiliu_anaf").asString(),
                 std::string("verificat manual (invalid)"));
        // The same import now goes through, and the error list still holds only the earlier
        // refusal.
        screen->ButtonScrieUnuInQOR->click();
        QCOMPARE(calls(), 1);
        QCOMPARE(dialogs->errors().size(), 1);
    }

    void marksUseTheServerClockAndUnmarkingIsSilent() {
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        // View row 4 is message 1, the oldest.
        screen->cxGrid1->setCurrentViewRow(4);     // message 1
        screen->ButtonDemarcheazaInsQor->click();  // unmarked already: silently fine
        QVERIFY(dialogs->errors().isEmpty());
        screen->ButtonMarcheazaInsQor->click();
        QVERIFY(dialogs->errors().isEmpty());
        QCOMPARE(screen->actions().current("msg_id").asString(), std::string("1"));
        // Marking stamps data_ins_qor in both tables with a time within a minute of the database's
        // now(), so the mark uses the server's clock.
        QCOMPARE(f->db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate t JOIN "
                                  "anaf_e_fact_furn_msg m USING (msg_data_creare, msg_id)"
                                  " WHERE msg_id = '1' AND t.data_ins_qor > now() - interval '1 "
                                  "minute' AND m.data_ins_qor > now() - interval '1 minute'"),
                 std::string("1"));
        // A second mark is refused as already done. Unmarking then clears the current row's mark.
        screen->ButtonMarcheazaInsQor->click();
        QCOMPARE(dialogs->errors(), QStringList{"Factura este deja importata/marcata in QOR."});
        screen->ButtonDemarcheazaInsQor->click();
        QVERIFY(screen->actions().current("data_ins_qor").isNull());
    }

    void importAllWalksTheFilteredGridAndSkipsWhatIsDone() {
        // A mark set only in the supplier-message table, the way older data holds it.
        f->db.erp.exec(
            "UPDATE anaf_e_fact_furn_msg SET data_ins_qor = '2024-03-02 12:00' WHERE msg_id = "
            "'2'");  // legacy mark
        // Message 3 gets an ERP document entered by hand, linked to it through the
        // message-document table. That makes it count as done without any mark.
        f->db.erp.exec(
            "INSERT INTO doc (data_doc, tip_doc, nr_doc) VALUES ('2024-03-01', 'FF', 'MANUAL3')");
        f->db.erp.exec(
            "INSERT INTO anaf_e_fact_msg_doc (msg_data_creare, msg_id, data_doc, tip_doc, nr_doc)"
            " VALUES ('202403031000', '3', '2024-03-01', 'FF', 'MANUAL3')");
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        // Filters are set and cleared in turn. Only the document-number and amount filters stay
        // active at the end. "f" matches F1 to F5 whatever the case, and ".50" keeps the totals
        // ending in .50.
        screen->cxGrid1->setColumnFilter("msg_id", "");
        // rows 1, 2 and 3 only: filter on the index column
        screen->cxGrid1->setColumnFilter("msg_index_incarcare", "90");
        screen->cxGrid1->setColumnFilter("msg_detalii", "");
        screen->cxGrid1->setColumnFilter("nr_doc_xml", "f");
        screen->cxGrid1->setColumnFilter("msg_index_incarcare", "");
        screen->cxGrid1->setColumnFilter("val_cu_tva_mon_xml", ".50");  // 100.50, 301.50, 502.50
        const int shown = screen->cxGrid1->visibleRowCount();
        QCOMPARE(shown, 3);  // messages 1, 3, 5
        // Message 5 is marked after the grid was filtered and before the run starts.
        f->db.erp.exec(
            "UPDATE anaf_e_fact_furn_msg SET data_ins_qor = '2024-03-02 12:00' WHERE msg_id = '5'");
        dialogs->answers << platform::ui::Answer::Yes;
        screen->ButtonScrieTotInQOR->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join("|")));
        // the question counts what the filter shows and is not done yet (5 was marked since)
        QCOMPARE(dialogs->shown.at(dialogs->shown.size() - 2).text,
                 QStringLiteral("Se importa 2 facturi afisate (din 5), in ordinea datei facturii. "
                                "Sunteti sigur ca doriti importul tuturor facturilor?"));
        // Message 1 is imported. Message 3, found to have its document, and message 5 count as
        // already done.
        QCOMPARE(dialogs->messages().last(),
                 QStringLiteral("Import terminat.\nImportate: 1\nDeja importate sau marcate: "
                                "2\nRefuzate: 0"));
        // message 3 has its ERP document, message 5 its legacy mark: only message 1 is imported
        QCOMPARE(f->db.erp.scalar(
                     "SELECT string_agg(nr_doc_furnizor, ',') FROM doc WHERE tip_doc = 'FF' "
                     "AND nr_doc <> 'MANUAL3'"),
                 std::string("1"));
        // The legacy marks now appear in the main message table with their original time,
        // including message 2, which the filter hid.
        QCOMPARE(
            f->db.erp.scalar("SELECT data_ins_qor FROM anaf_e_fact_msg_toate WHERE msg_id = '5'"),
            std::string("2024-03-02 12:00:00"));
        QCOMPARE(
            f->db.erp.scalar("SELECT data_ins_qor FROM anaf_e_fact_msg_toate WHERE msg_id = '2'"),
            std::string("2024-03-02 12:00:00"));

        // cancelled: nothing happens
        dialogs->answers << platform::ui::Answer::Cancel;
        screen->ButtonScrieTotInQOR->click();
        QCOMPARE(calls(), 2);  // MANUAL3 and the one import
    }

    // The window stays live during the run: what the operator does meanwhile must not make the
    // run import another invoice than the ones listed when it began, nor fail half-way.
    void importAllStaysWithItsInvoicesWhileTheWindowLives() {
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        // The current row before the run is message 2, at view row 3.
        screen->cxGrid1->setCurrentViewRow(3);
        dialogs->answers << platform::ui::Answer::Yes;
        QStringList seen;  // the grid's current message each time the run lets the window work
        bool tried = false, actionsWereOff = true;
        // A zero-interval timer fires each time the run hands control back to the event loop. That
        // is when an operator's clicks could land.
        QTimer watcher;
        watcher.setInterval(0);
        connect(&watcher, &QTimer::timeout, this, [&] {
            const auto id =
                QString::fromStdString(screen->cxGrid1->currentValue("msg_id").asString());
            // Records each change of the grid's current message, so the order in which the run
            // visits invoices can be checked.
            if (seen.isEmpty() || seen.last() != id) seen << id;
            // Stays true only if the search button, the import-all button and the grid were all
            // disabled at every tick.
            actionsWereOff = actionsWereOff && !screen->ButtonCauta->isEnabled() &&
                             !screen->ButtonScrieTotInQOR->isEnabled() &&
                             !screen->cxGrid1->isEnabled();
            // Interferes once only, on the first tick.
            if (tried) return;
            tried = true;
            // a narrower search, a deletion through the grid and a second run
            screen->cxDateEditIncep->setDate(QDate(2024, 3, 1));
            screen->cxDateEditSfarsit->setDate(QDate(2024, 3, 2));
            // These clicks reach disabled widgets, so QAbstractButton::click does nothing for
            // them. The two queued answers cover the delete's questions in case they were reached.
            screen->ButtonCauta->click();
            dialogs->answers << platform::ui::Answer::Yes << platform::ui::Answer::Yes;
            screen->cxGrid1->navigator()->button(platform::ui::GridNavigator::Delete)->click();
            screen->ButtonScrieTotInQOR->click();
        });
        watcher.start();
        // The run returns only when done. The watcher ran throughout it.
        screen->ButtonScrieTotInQOR->click();
        watcher.stop();

        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join("|")));
        QVERIFY(tried);
        QVERIFY(actionsWereOff);
        // oldest first: one invoice date, so as delivered
        QCOMPARE(seen, (QStringList{"1", "2", "3", "4", "5"}));
        QCOMPARE(f->db.erp.scalar("SELECT string_agg(nr_doc, ',' ORDER BY nr_doc) FROM doc"
                                  " WHERE sursa LIKE 'SPV %'"),
                 std::string("1,2,3,4,5"));
        QCOMPARE(f->db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"), std::string("5"));
        // After the run, the controls are enabled again, the list is read for the same period, and
        // the last imported message (5) is current.
        QVERIFY(screen->ButtonCauta->isEnabled() && screen->ButtonScrieTotInQOR->isEnabled() &&
                screen->cxGrid1->isEnabled());
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 5);
        QCOMPARE(screen->actions().current("msg_id").asString(), std::string("5"));
        QVERIFY(dialogs->messages().last().startsWith(
            QStringLiteral("Import terminat.\nImportate: 5\nDeja importate sau marcate: 0")));
    }

    // A click in a date box and digits edit the date, Enter searches, F5 reads the list again.
    void keysAPersonExpects() {
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        screen->cxDateEditSfarsit->setDate(QDate(2024, 3, 5));
        auto* start = screen->cxDateEditIncep;
        auto* line = start->findChild<QLineEdit*>();
        // A click near the left edge puts the cursor in the first section. The typed digits then
        // fill day, month and year in order.
        QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(4, line->height() / 2));
        QApplication::processEvents();
        QTest::keyClicks(start, QStringLiteral("02032024"));
        QCOMPARE(start->date(), QDate(2024, 3, 2));
        // Enter in a date box starts the search: days 2 to 5 give 4 rows.
        QTest::keyClick(start, Qt::Key_Return);
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 4);

        // A message added directly to the database at 12:00 on day 3, inside the period. F5 in the
        // grid must read it.
        f->db.erp.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip) VALUES "
            "('202403031200', '6', 'FACTURA PRIMITA')");
        QTest::keyClick(screen->cxGrid1->view(), Qt::Key_F5);
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 5);
    }

    // The navigator's delete names the invoice and ANAF's 60 days, and keeps the row whole.
    void aDeletedInvoiceIsNamedAndKeptWhole() {
        // Gives message 2 a partner name and a currency, so the delete question can name both.
        f->db.erp.exec(
            "UPDATE anaf_e_fact_msg_toate SET partener_xml = 'Furnizor Doi SRL', msg_factura_xml = "
            "replace(msg_factura_xml, '<cbc:InvoiceTypeCode>', "
            "'<cbc:DocumentCurrencyCode>RON</cbc:DocumentCurrencyCode><cbc:InvoiceTypeCode>') "
            "WHERE msg_id = '2'");
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        auto* grid = screen->cxGrid1;
        // View row 3 is message 2.
        grid->setCurrentViewRow(3);  // newest first: the invoice of 2 March
        QCOMPARE(grid->currentValue("msg_id").asString(), std::string("2"));
        auto* remove = grid->navigator()->button(platform::ui::GridNavigator::Delete);
        // Declined: nothing is deleted, and the question names the invoice (number, document date,
        // partner, amount with currency), the 60 days and the restore command for message 2.
        dialogs->answers << platform::ui::Answer::No;
        remove->click();
        QCOMPARE(f->db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"), std::string("5"));
        const QString question = dialogs->shown.last().text;
        for (const char* part : {"factura F2 din 01.03.2024 de la Furnizor Doi SRL, 201.00 RON?",
                                 "doar 60 de zile", "tarvelo-anaf restore 2"})
            QVERIFY2(question.contains(QLatin1String(part)), qPrintable(question));

        // The whole row as JSON before the delete. It is compared with the copy kept after the
        // delete.
        const std::string before = f->db.erp.scalar(
            "SELECT to_jsonb(t)::text FROM anaf_e_fact_msg_toate t WHERE msg_id = '2'");
        dialogs->answers << platform::ui::Answer::Yes;
        remove->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join("|")));
        // The row leaves the grid and the table. Its complete copy is kept, and the deleting user
        // is recorded as the session's database user (PostgreSQL prints true as "t").
        QCOMPARE(grid->visibleRowCount(), 4);
        QCOMPARE(f->db.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate WHERE msg_id = '2'"),
                 std::string("0"));
        QCOMPARE(f->db.erp.scalar("SELECT rand::text FROM tarvelo.mesaje_sterse"), before);
        QCOMPARE(f->db.erp.scalar("SELECT sters_de = current_user FROM tarvelo.mesaje_sterse"),
                 std::string("t"));

        // a database without the table: an error, and nothing deleted
        f->db.erp.exec("UPDATE tarvelo.versiune_schema SET versiune = 2");
        dialogs->answers << platform::ui::Answer::Yes;
        remove->click();
        QVERIFY(dialogs->errors().last().contains(QLatin1String("tarvelo-anaf upgrade-db")));
        QCOMPARE(grid->visibleRowCount(), 4);
        QCOMPARE(dialogs->answers.size(), 1);  // never asked
    }

    void exportHasOnlyTheFilteredRowsWithRealDatesNumbersAndTheSum() {
        search(QDate(2024, 3, 1), QDate(2024, 3, 5));
        // The same filters as in the import-all test: messages 1, 3 and 5. The footer counts the
        // credit note negatively: 100.5 − 301.5 + 502.5 = 301.5.
        screen->cxGrid1->setColumnFilter("nr_doc_xml", "f");
        screen->cxGrid1->setColumnFilter("val_cu_tva_mon_xml", ".50");
        QCOMPARE(screen->cxGrid1->visibleRowCount(), 3);
        QCOMPARE(screen->cxGrid1->footerSum("val_cu_tva_mon_xml"), 100.5 - 301.5 + 502.5);
        const QString path = QDir::tempPath() + "/export-" + QString::number(getpid()) + ".xlsx";
        dialogs->fileNames << path;
        screen->ButtonExport->click();
        QVERIFY2(dialogs->errors().isEmpty(), qPrintable(dialogs->errors().join("|")));
        QCOMPARE(dialogs->messages().last(), "Fisierul a fost exportat in " + path);
        pugi::xml_document sheet;
        // Reads the first worksheet's XML out of the xlsx archive.
        QVERIFY(
            sheet.load_string(zipEntry(path.toStdString(), "xl/worksheets/sheet1.xml").c_str()));
        // local-name() matches the rows whatever namespace prefix the sheet uses.
        const auto rows = sheet.select_nodes("//*[local-name()='row']");
        QCOMPARE(static_cast<int>(rows.size()), 1 + 3 + 1);  // header, rows, footer
        // data_creare (column A) is a date number with a date style, the total a number
        const auto a2 = sheet.select_node("//*[local-name()='c'][@r='A2']").node();
        // With no type attribute, the cell holds a number, not text. The lower bound on its value
        // and the style attribute show that a date serial, not a string, was written.
        QVERIFY(a2.attribute("t").empty());
        QVERIFY(QString(a2.child_value("v")).toDouble() > 45000);
        QVERIFY(!a2.attribute("s").empty());
        // Row 2 is the first data row, message 5, newest first.
        const auto g2 = sheet.select_node("//*[local-name()='c'][@r='G2']").node();
        QCOMPARE(QString(g2.child_value("v")).toDouble(), 502.5);
        // The credit note's cell keeps the XML's value; the sum counts it negated, as the grid.
        const auto g3 = sheet.select_node("//*[local-name()='c'][@r='G3']").node();
        QCOMPARE(QString(g3.child_value("v")).toDouble(), 301.5);
        // Row 5 is the footer, after the header and three data rows.
        const auto sum = sheet.select_node("//*[local-name()='c'][@r='G5']").node();
        QCOMPARE(QString(sum.child_value("v")).toDouble(), 301.5);
        QFile::remove(path);

        // a folder that is not there: the system's reason, no file
        dialogs->fileNames << "/nonexistent-folder/x.xlsx";
        screen->ButtonExport->click();
        QVERIFY(dialogs->errors().last().contains("nonexistent-folder"));
    }
};

// Creates the application object that the widget tests need, then runs every private slot in
// order.
QTEST_MAIN(ImportScreenTest)
#include "import_screen_test.moc"
