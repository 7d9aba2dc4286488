#pragma once
// The five actions every list screen offers: search by period, view XML, view PDF, save the ZIP
// and export the grid. A screen configures them with its list query, its row query and its names.

#include <QDate>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pg/query.h"
#include "platform/ui/grid/grid_column.h"

class QAbstractButton;
class QWidget;
class QDateEdit;
class TdmCon;

namespace platform::ui {
class DataGrid;
class ListLoader;
}  // namespace platform::ui

class ListScreenActions {
  public:
    struct Config {
        QWidget* owner = nullptr;
        platform::pg::Query* list = nullptr;
        platform::pg::Query* row =
            nullptr;  // :msg_data_creare, :msg_id -> msg_factura_xml, msg_zip
        platform::ui::DataGrid* grid = nullptr;
        QDateEdit* start = nullptr;
        QDateEdit* end = nullptr;
        QString exportFileName;  // proposed in the Documents folder
        int periodDays = 7;      // the period pickers' span, ending today
        TdmCon* dm = nullptr;    // its access mode chooses the PDF operation at each action
        // A long list's statement cut to its first :pFirstRows rows: the list then opens with
        // them and the rest follows in the background (platform::ui::ListLoader).
        std::string firstRowsSql;
    };
    explicit ListScreenActions(Config config);
    ~ListScreenActions();

    void search();
    // The search first requires this version of the schema tarvelo (the list reads its tables).
    void needsSchema(int version) { neededSchema_ = version; }
    // Keys of the screen: Enter in a period date presses `searchButton`, F5 refreshes the list,
    // and a click in a date box selects the part typed digits replace.
    void bindKeys(QAbstractButton* searchButton);
    // Reads the list again with its parameters, keeping the current row by key.
    void reloadList();
    // Waits until the whole list is shown: for actions over all its rows.
    void wholeList();
    void viewXml();
    // ANAF's rendering; when it fails, its error and then the offer of a local one.
    void viewPdf();
    // The save dialog opens in the folder it was last confirmed in (the Documents folder before
    // the first save), with the message's index as the file's name.
    void saveZip();
    void exportGrid();

    // Fails with "Nu aveti inregistrari." when the list has no rows.
    void requireRows() const;
    // Whether the rows shown are those of the period the pickers show: false once a date was
    // changed without a search, until the list is read again. A list never read matches.
    bool listMatchesPeriod() const;
    // For the actions over the whole list: fails with kNotOfPeriod when it does not match.
    void requireListOfPeriod() const;
    // The period pickers: today minus the configured days to today.
    void resetPeriod();
    // A showing that starts a new period: the pickers reset and, when a list is shown, it is
    // read again for that period.
    void startNewPeriod();
    // A list value of the current row.
    platform::pg::Value current(const std::string& field) const;

    static constexpr const char* kNoRows = "Nu aveti inregistrari.";
    static constexpr const char* kPressSearch = "(apasati Cauta)";
    static constexpr const char* kNotOfPeriod =
        "Lista afisata nu este a perioadei alese (apasati Cauta).";
    static constexpr const char* kOfferLocalPdf =
        "ANAF nu a putut transforma factura in PDF. Doriti un PDF generat local din XML-ul "
        "facturii (nu este vizualizarea ANAF)?";

  private:
    // Opens the row query for the current row, runs `use`, closes it also on failure.
    template <class F>
    void withRow(F use);
    QString saveFolder() const;
    // The information panel says when the list is not the period's.
    void showWhetherListMatches();
    Config c_;
    std::optional<std::pair<QDate, QDate>> listed_;  // the period the list was read for
    std::unique_ptr<platform::ui::ListLoader> loader_;
    QString lastSaveFolder_;
    int neededSchema_ = 0;  // where the screen's save dialog was last confirmed
};

// A column width that shows the caption and a value like `sample` whole in the grid's own fonts,
// never narrower than `width` (the width the screen was laid out with).
int fittedColumnWidth(const QWidget& grid, int width, const QString& caption,
                      const QString& sample = {});

// A grid that lists `query` and only reads it: each column as wide as fittedColumnWidth makes it
// from its laid-out width and sample value (`sizes`, one per column), no deletion, and navigator
// buttons that move and refresh.
void showReadOnlyList(platform::ui::DataGrid& grid, platform::pg::Query& query,
                      std::vector<platform::ui::GridColumn> columns,
                      const std::vector<std::pair<int, const char*>>& sizes);

// A file name built from a value of ANAF or the database: refused when it could leave its folder.
std::string checkedFileName(const std::string& name);
