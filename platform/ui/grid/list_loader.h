#pragma once
// Opens a long list the way a database browser does: the first rows at once, from a statement
// that reads only them, while the whole list is read in the background on a connection of its
// own; the rows after the first ones join the grid when they arrive. Actions over the whole list
// call finish() first.

#include <QObject>
#include <string>
#include <vector>

#include "platform/pg/background_query.h"
#include "platform/pg/query.h"

namespace platform::ui {

class DataGrid;

class ListLoader : public QObject {
    Q_OBJECT
  public:
    // `firstRowsSql`: the list's statement cut to its first `:pFirstRows` rows, with the same
    // parameters, columns and order. The list needs its key (setUpdateTable): the rest is joined
    // on at the last of the first rows.
    ListLoader(platform::pg::Query& list, DataGrid& grid, std::string firstRowsSql,
               int firstRows = 1000);
    ~ListLoader() override;

    // Opens (again) with the list's parameters; a reading still under way is dropped. The
    // current row is kept by its key.
    void open();
    // Waits for the rest of the list and shows it; throws what reading the list threw.
    void finish();
    bool loading() const { return rest_ != Rest::None; }

  private:
    void restReady(int generation);
    void addRest();
    void readWhole();

    platform::pg::Query& list_;
    DataGrid& grid_;
    std::string firstRowsSql_;
    int firstRows_;
    platform::pg::BackgroundQuery whole_;
    std::vector<platform::pg::Value> lastFirstKey_;  // key of the last of the first rows
    int generation_ = 0;                             // of the reading under way
    // Failed: reading the rest in the background failed and so did reading the whole list on
    // the list's connection; the list shows its first rows only until a reading succeeds.
    enum class Rest { None, Reading, Failed };
    Rest rest_ = Rest::None;
};

}  // namespace platform::ui
