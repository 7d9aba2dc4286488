/*
 * Implements the list screen actions over a list query, a grid and two period pickers, plus
 * helpers that size grid columns and guard file names. A search binds the pickers' dates as
 * :pDataIncep and :pDataSfarsit, opens or rereads the list (through a ListLoader when a first-rows
 * statement was given) and records the period. listMatchesPeriod compares that recorded period
 * with the pickers to flag a stale list. The row actions open the row query for the current row's
 * keys and write or open files from its XML or ZIP.
 */
#include "screens/list_screen_actions.h"

#include <QAbstractButton>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QShortcut>
#include <QStandardPaths>
#include <algorithm>
#include <stdexcept>

#include "anaf/u_fProcAnaf.h"
#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"
#include "platform/files/replace_file.h"
#include "platform/time/clock.h"
#include "platform/ui/date_keys.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/grid/data_grid.h"
#include "platform/ui/grid/list_loader.h"
#include "render/invoice_pdf.h"

namespace {

platform::pg::Date toDate(const QDate& d) {
    return platform::pg::makeDate(d.year(), static_cast<unsigned>(d.month()),
                                  static_cast<unsigned>(d.day()));
}

// Written beside the target and renamed: a failure never leaves half a file under the name.
void writeAll(const QString& path, const QByteArray& bytes) {
    try {
        // QFile::encodeName gives the path in the file system's 8-bit encoding; a WriteError
        // becomes a runtime_error naming the path.
        platform::files::replaceFile(QFile::encodeName(path).toStdString(),
                                     std::string_view(bytes.constData(), bytes.size()));
    } catch (const platform::files::WriteError& e) {
        throw std::runtime_error("Fisierul " + path.toStdString() +
                                 " nu poate fi scris: " + e.what());
    }
}

}  // namespace

std::string checkedFileName(const std::string& name) {
    // A slash, a backslash, ".." anywhere (so also "a..b.xml") or an embedded NUL refuses the
    // name; anything else, an empty name included, is returned unchanged.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos || name.find('\0') != std::string::npos)
        throw std::runtime_error("Nume de fisier nepermis: " + name);
    return name;
}

int fittedColumnWidth(const QWidget& grid, int width, const QString& caption,
                      const QString& sample) {
    const auto& style = platform::ui::GridTableViewStyleSheetDevExpress;
    const QFontMetrics header(style.columnHeaders.font(grid.font()));
    const QFontMetrics cell(style.content.font(grid.font()));
    constexpr int kHeaderPadding = 14;  // the section's padding and the sort arrow
    constexpr int kCellPadding = 10;
    // Example: with a laid-out width of 87, a caption measuring 80 pixels needs 94 and a sample
    // measuring 60 needs 70, so the column gets 94; an empty sample adds no constraint.
    return std::max({width, header.horizontalAdvance(caption) + kHeaderPadding,
                     sample.isEmpty() ? 0 : cell.horizontalAdvance(sample) + kCellPadding});
}

void showReadOnlyList(platform::ui::DataGrid& grid, platform::pg::Query& query,
                      std::vector<platform::ui::GridColumn> columns,
                      const std::vector<std::pair<int, const char*>>& sizes) {
    // Columns beyond the end of `sizes` keep the width they came with, and extra sizes are
    // ignored.
    for (size_t c = 0; c < columns.size() && c < sizes.size(); ++c)
        columns[c].width = fittedColumnWidth(grid, sizes[c].first, columns[c].caption,
                                             QString::fromLatin1(sizes[c].second));
    grid.setQuery(&query, std::move(columns));
    grid.setAllowDelete(false);
    grid.setNavigatorButtons(platform::ui::GridNavigator::First |
                             platform::ui::GridNavigator::Prior |
                             platform::ui::GridNavigator::Next | platform::ui::GridNavigator::Last |
                             platform::ui::GridNavigator::Refresh);
    // The query is captured by reference, so it must outlive the grid's refresh; a closed query is
    // left closed.
    grid.onRefresh = [&query] {
        if (query.isOpen()) query.refresh();
    };
}

void ListScreenActions::bindKeys(QAbstractButton* searchButton) {
    for (QDateEdit* edit : {c_.start, c_.end}) {
        platform::ui::selectPartOnClick(edit);
        platform::ui::onEnter(edit, [searchButton] { searchButton->click(); });
    }
    // The shortcut belongs to the owner and fires only while focus is inside it; the grid as the
    // connection's context ends the connection with the grid.
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), c_.owner);
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(f5, &QShortcut::activated, c_.grid, [grid = c_.grid] { grid->refresh(); });
}

void ListScreenActions::resetPeriod() {
    using namespace std::chrono;
    // Today is the local day, floored; with periodDays 7 the pickers span 8 calendar days, the
    // start 7 days before today.
    const auto today = floor<days>(platform::time::localNow());
    const year_month_day ymd{sys_days{today.time_since_epoch()}};
    const QDate d(static_cast<int>(ymd.year()),
                  static_cast<int>(static_cast<unsigned>(ymd.month())),
                  static_cast<int>(static_cast<unsigned>(ymd.day())));
    c_.start->setDate(d.addDays(-c_.periodDays));
    c_.end->setDate(d);
}

ListScreenActions::ListScreenActions(Config config) : c_(std::move(config)) {
    // Without a first-rows statement there is no loader and the list is read whole in one go.
    if (!c_.firstRowsSql.empty())
        loader_ = std::make_unique<platform::ui::ListLoader>(*c_.list, *c_.grid, c_.firstRowsSql);
    // The lambda captures this, so these actions must live as long as the grid that carries the
    // connection; each date change updates the stale-list note.
    for (QDateEdit* edit : {c_.start, c_.end})
        QObject::connect(edit, &QDateEdit::dateChanged, c_.grid,
                         [this] { showWhetherListMatches(); });
}

bool ListScreenActions::listMatchesPeriod() const {
    return !c_.list->isOpen() || !listed_ ||
           (listed_->first == c_.start->date() && listed_->second == c_.end->date());
}

void ListScreenActions::requireListOfPeriod() const {
    if (!listMatchesPeriod()) throw std::runtime_error(kNotOfPeriod);
}

void ListScreenActions::showWhetherListMatches() {
    c_.grid->setInfoNote(listMatchesPeriod() ? QString() : QString::fromLatin1(kPressSearch));
}

void ListScreenActions::startNewPeriod() {
    resetPeriod();
    if (c_.list->isOpen()) search();
}

// Defined here, where ListLoader is complete, because the unique_ptr's deleter needs its full
// type.
ListScreenActions::~ListScreenActions() = default;

void ListScreenActions::search() {
    // a list that reads Tarvelo's own tables says which command brings an older database up
    if (neededSchema_ > 0 && c_.dm) data::schema::require(c_.dm->conQor, neededSchema_);
    const std::pair period{c_.start->date(), c_.end->date()};
    c_.list->setParam("pDataIncep", toDate(period.first));
    c_.list->setParam("pDataSfarsit", toDate(period.second));
    // With a loader every search rereads through reloadList; without one, the first search opens
    // the list and later ones refresh it.
    if (loader_ || c_.list->isOpen())
        reloadList();
    else {
        c_.list->open();
        c_.grid->reload();
    }
    // Recorded only after the read succeeded: a failing search keeps the previous period, and the
    // note still compares against it.
    listed_ = period;
    showWhetherListMatches();
}

void ListScreenActions::reloadList() {
    // The loader does the whole read; the refresh and grid reload below serve only a list without
    // one.
    if (loader_) return loader_->open();
    c_.list->refresh();
    c_.grid->reload();
}

void ListScreenActions::wholeList() {
    if (loader_) loader_->finish();
}

void ListScreenActions::requireRows() const {
    if (!c_.list->isOpen() || c_.list->isEmpty() || c_.grid->currentSourceRow() < 0)
        throw std::runtime_error(kNoRows);
}

platform::pg::Value ListScreenActions::current(const std::string& field) const {
    const int row = c_.grid->currentSourceRow();
    const int column = c_.list->columnIndex(field);
    // No current row, or a field the list lacks, gives an empty Value rather than an error.
    if (row < 0 || column < 0) return {};
    return c_.list->row(row)[static_cast<size_t>(column)];
}

template <class F>
void ListScreenActions::withRow(F use) {
    auto& q = *c_.row;
    // Closed first so the new keys take effect; the current row's msg_data_creare and msg_id
    // select the message, and Config::row must be set.
    q.close();
    q.setParam("msg_data_creare", current("msg_data_creare"));
    q.setParam("msg_id", current("msg_id"));
    try {
        q.open();
        use(q);
    } catch (...) {
        q.close();
        throw;
    }
    q.close();
}

void ListScreenActions::viewXml() {
    requireRows();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    // The file is named after the upload index in the application's data folder, so a later view
    // of the same message replaces it; the name is checked before the row is read.
    const QString path = QDir(folder).filePath(QString::fromStdString(
        checkedFileName(current("msg_index_incarcare").asString() + ".xml")));
    withRow([&](platform::pg::Query& q) {
        // The fixed three-byte prefix, then the XML (nothing when the row query found no row),
        // then a line end.
        QByteArray bytes("\xEF\xBB\xBF");
        bytes += QByteArray::fromStdString(q.isEmpty() ? std::string()
                                                       : q.field("msg_factura_xml").asString());
        bytes += "\r\n";
        writeAll(path, bytes);
    });
    platform::ui::openOrSayWhere(c_.owner, path);
}

void ListScreenActions::viewPdf() {
    requireRows();
    // Type code 381 renders as a credit note; any other code, an empty one included, as an
    // invoice.
    const std::string kind =
        current("type_code_doc_xml").asString() == "381" ? "CreditNote" : "Invoice";
    const std::string index = current("msg_index_incarcare").asString();
    std::string file, xml, failure;
    withRow([&](platform::pg::Query& q) {
        xml = q.isEmpty() ? std::string() : q.field("msg_factura_xml").asString();
        // the screens reach the application's client by its instance name
        try {
            // The TdmCon's flag is read at each call, so a change of access mode takes effect on
            // the next view.
            if (c_.dm->glUseAnafAPI)
                fProcAnaf->Transformare_xml_eFact_pdfApi(xml, index, kind, file);
            else
                fProcAnaf->Transformare_xml_eFact_pdf(xml, index, kind, file);
        } catch (const std::exception& e) {
            // Only the message is kept, so the query closes through withRow before the error
            // dialog shows.
            failure = e.what();
        }
    });
    if (failure.empty()) {
        platform::ui::openOrSayWhere(c_.owner, QString::fromStdString(file));
        return;
    }
    // ANAF's rendering failed: its error is shown as always, then the invoice can still be seen
    // in a rendering of our own, made from the same XML.
    platform::ui::dialogs().showError(c_.owner, QString::fromStdString(failure));
    // An empty XML leaves nothing to render locally, so only ANAF's error is shown.
    if (xml.empty()) return;
    if (platform::ui::dialogs().ask(c_.owner, QString::fromUtf8(kOfferLocalPdf),
                                    {platform::ui::Answer::Yes, platform::ui::Answer::No}) !=
        platform::ui::Answer::Yes)
        return;
    platform::ui::openOrSayWhere(c_.owner,
                                 QString::fromStdString(render::writeLocalInvoicePdf(xml, index)));
}

void ListScreenActions::saveZip() {
    requireRows();
    withRow([&](platform::pg::Query& q) {
        const QString name = QString::fromStdString(
            checkedFileName(current("msg_index_incarcare").asString() + ".zip"));
        const QString path = platform::ui::dialogs().saveFileName(
            c_.owner, QStringLiteral("Salvare fisier zip"), QDir(saveFolder()).filePath(name),
            QStringLiteral("*.zip"));
        if (path.isEmpty()) return;
        // The folder is remembered before writing, so even after a failed write the next save
        // dialog opens there.
        lastSaveFolder_ = QFileInfo(path).absolutePath();
        const auto bytes = q.isEmpty() ? platform::pg::Bytes() : q.field("msg_zip").asBytes();
        writeAll(path, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<qsizetype>(bytes.size())));
        platform::ui::dialogs().showMessage(c_.owner,
                                            QStringLiteral("S-a descarcat fisierul in ") + path);
    });
}

QString ListScreenActions::saveFolder() const {
    return lastSaveFolder_.isEmpty()
               ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
               : lastSaveFolder_;
}

// An empty list exports its captions (and a grouped grid whatever it shows); a list of another
// period than the one shown is refused.
void ListScreenActions::exportGrid() {
    requireListOfPeriod();
    // The proposal always starts in the Documents folder, but the confirmed folder becomes the one
    // saveZip proposes next.
    const QString proposed =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(c_.exportFileName);
    const QString path = platform::ui::dialogs().saveFileName(
        c_.owner, QStringLiteral("Export grid (Excel)"), proposed, QStringLiteral("*.xlsx"));
    if (path.isEmpty()) return;
    lastSaveFolder_ = QFileInfo(path).absolutePath();
    // Waits for the background read so every row, not only the first ones, reaches the file.
    wholeList();
    platform::ui::exportGridToXlsx(*c_.grid, path);
    platform::ui::dialogs().showMessage(c_.owner,
                                        QStringLiteral("Fisierul a fost exportat in ") + path);
}
