/*
 * Describes the data grid to assistive technology by installing a factory that Qt asks for each
 * object's class name. The grid's interface lists its parts as children. The header's interface
 * lists, for each shown column, a column-header item followed by that column's filter box, and it
 * names the grid as its parent so the tree matches the grid's child list. Column-header items have
 * no QObject of their own, so the header interface creates them when first asked, registers them
 * with Qt for an id, and deletes them when it is itself destroyed. Footer cells report their whole
 * sum as their value.
 */
#include "platform/ui/grid/grid_accessible.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>
#include <map>
#include <mutex>

#include "platform/ui/grid/data_grid.h"
#include "platform/ui/grid/grid_table_view.h"

namespace platform::ui {
namespace {

// Returns null for a null object instead of querying Qt, so absent parts and parents give nullptr.
QAccessibleInterface* accessibleOf(QObject* object) {
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

// The grid, as a group of its parts. Qt's table lists cells only, so the header row with its
// filter boxes is listed here, beside the rows.
class GridAccessible : public QAccessibleWidget {
  public:
    explicit GridAccessible(DataGrid* grid) : QAccessibleWidget(grid, QAccessible::Grouping) {}

    // The count is the length of the fixed list from parts(), so it stays five even when one of
    // those widgets is null; child() then returns nullptr for that slot.
    int childCount() const override { return static_cast<int>(parts().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> p = parts();
        return index >= 0 && index < p.size() ? accessibleOf(p[index]) : nullptr;
    }
    // Maps a child back through its QObject. An interface without one, such as a column-header
    // item whose object() is null, gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        auto* w = child ? qobject_cast<QWidget*>(child->object()) : nullptr;
        return w ? static_cast<int>(parts().indexOf(w)) : -1;
    }

  private:
    // Rebuilt on each call so it always reflects the grid's current widgets. Child indices are
    // positions in this list, in the order they show on screen.
    QList<QWidget*> parts() const {
        auto* grid = static_cast<DataGrid*>(widget());
        return {grid->groupByBox(), grid->view()->horizontalHeader(), grid->view(), grid->footer(),
                grid->navigator()};
    }
};

// One column's header: named by its caption, sorted or not as its description, and an action
// that sorts as a click on it does (ascending, descending, back to the list's order).
class ColumnHeaderAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    // logical_ is the model's logical section, not its visual position, so the item keeps naming
    // the same column after columns are dragged.
    ColumnHeaderAccessible(GridHeader* header, int logical) : header_(header), logical_(logical) {}

    // Because header_ is a QPointer, this turns false once the header is destroyed. It also turns
    // false when the model loses columns so that logical_ falls out of range. Every other method
    // checks this before touching the header.
    bool isValid() const override {
        return header_ && header_->model() && logical_ < header_->count();
    }
    // The item exists only as this interface, which is why the header registers it with Qt to give
    // it an id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return header_ ? header_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return accessibleOf(header_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name)
            return header_->model()->headerData(logical_, Qt::Horizontal).toString();
        if (t == QAccessible::Description) {
            // Any column other than the one holding the sort indicator reports as unsorted. This
            // includes the case where the indicator was moved to -1 by doAction.
            if (header_->sortIndicatorSection() != logical_) return QStringLiteral("Nesortat");
            return header_->sortIndicatorOrder() == Qt::AscendingOrder
                       ? QStringLiteral("Sortat crescator")
                       : QStringLiteral("Sortat descrescator");
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        // Global screen rectangle: the header's global origin plus the section's position within
        // the viewport, so a column scrolled partly out of view gets an x left of the header.
        // Example: header at (100,200), section at viewport x 150, width 80, header height 24
        // gives (250,200,80,24).
        const QPoint origin = header_->mapToGlobal(QPoint(0, 0));
        return {origin.x() + header_->sectionViewportPosition(logical_), origin.y(),
                header_->sectionSize(logical_), header_->height()};
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = !isValid() || !header_->isVisible() || header_->isSectionHidden(logical_);
        return s;
    }
    // Only the action interface is offered. Any other interface type gives nullptr.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QString localizedActionName(const QString& name) const override {
        return name == pressAction() ? QStringLiteral("Sorteaza")
                                     : QAccessibleActionInterface::localizedActionName(name);
    }
    QString localizedActionDescription(const QString& name) const override {
        return name == pressAction()
                   ? QStringLiteral("Sorteaza dupa coloana: crescator, descrescator, fara sortare")
                   : QAccessibleActionInterface::localizedActionDescription(name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        if (name != pressAction() || !isValid()) return;
        // The three branches follow the click cycle. Another column sorted: this column becomes
        // ascending. This column ascending: it becomes descending. This column descending: the
        // indicator moves to section -1, leaving no column sorted.
        if (header_->sortIndicatorSection() != logical_)
            header_->setSortIndicator(logical_, Qt::AscendingOrder);
        else if (header_->sortIndicatorOrder() == Qt::AscendingOrder)
            header_->setSortIndicator(logical_, Qt::DescendingOrder);
        else
            header_->setSortIndicator(-1, Qt::AscendingOrder);
    }

  private:
    QPointer<GridHeader> header_;
    int logical_;
};

// The header row: per column shown, left to right, its header and its filter box.
class HeaderAccessible : public QAccessibleWidget {
  public:
    // Grouping role, with a fixed name for the header row as a whole.
    explicit HeaderAccessible(GridHeader* header)
        : QAccessibleWidget(header, QAccessible::Grouping, QStringLiteral("Coloane si filtre")) {}
    ~HeaderAccessible() override {
        // Every column item was registered in item(). Deleting each by id removes it from Qt's
        // registry, so no item outlives the header's interface.
        for (const auto& [logical, id] : items_) QAccessible::deleteAccessibleInterface(id);
    }

    // Listed by the grid, not by the view that holds the header widget.
    QAccessibleInterface* parent() const override {
        // Goes two widgets up, past the view that holds the header widget.
        QWidget* view = widget()->parentWidget();
        return accessibleOf(view ? view->parentWidget() : nullptr);
    }
    // Two children per shown column: the header item at the even index and the filter box at the
    // odd one. For example, three shown columns give six children, and index 3 is the filter box
    // of the second column.
    int childCount() const override { return 2 * static_cast<int>(columns().size()); }
    QAccessibleInterface* child(int index) const override {
        const std::vector<int> c = columns();
        if (index < 0 || static_cast<size_t>(index) >= 2 * c.size()) return nullptr;
        const int logical = c[static_cast<size_t>(index / 2)];
        return index % 2 ? accessibleOf(header()->filterEdit(logical)) : item(logical);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Linear search through child(), so asking for an index can create column items that no
        // one has requested yet.
        for (int i = 0, n = childCount(); i < n; ++i)
            if (this->child(i) == child) return i;
        return -1;
    }

  private:
    GridHeader* header() const { return static_cast<GridHeader*>(widget()); }
    // Walks the visual positions left to right and collects logical indices. Hidden columns and
    // columns without a filter box are skipped, so child indices shift when columns are moved,
    // hidden or shown.
    std::vector<int> columns() const {
        std::vector<int> shown;
        const GridHeader* h = header();
        for (int v = 0; v < h->count(); ++v) {
            const int logical = h->logicalIndex(v);
            if (!h->isSectionHidden(logical) && h->filterEdit(logical)) shown.push_back(logical);
        }
        return shown;
    }
    QAccessibleInterface* item(int logical) const {
        // Cached by logical column: repeated calls return the same object and the same registered
        // id.
        if (auto it = items_.find(logical); it != items_.end())
            return QAccessible::accessibleInterface(it->second);
        auto* made = new ColumnHeaderAccessible(header(), logical);
        items_[logical] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

    // Mutable because item() fills it from the const child().
    mutable std::map<int, QAccessible::Id> items_;
};

// A footer sum, named after its column; its value is the whole sum, also where the cell is too
// narrow to paint it. Cells of columns without a sum are left out of view.
class FooterCellAccessible : public QAccessibleWidget {
  public:
    explicit FooterCellAccessible(GridFooterCell* cell)
        : QAccessibleWidget(cell, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        const auto* cell = static_cast<const GridFooterCell*>(widget());
        switch (t) {
            case QAccessible::Name:
                return QStringLiteral("Total %1").arg(cell->property("caption").toString());
            case QAccessible::Value:
                // The widget's own text: the whole sum, not whatever part of it fits in the
                // painted cell.
                return cell->text();
            default:
                return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // All other state flags come from the base class. Only an empty text hides the cell.
        if (static_cast<const GridFooterCell*>(widget())->text().isEmpty()) s.invisible = true;
        return s;
    }
};

// Qt passes the meta-object class name, which includes the namespace, so these strings must match
// the fully qualified names exactly. For any other class this returns nullptr and Qt falls back to
// its own interfaces.
QAccessibleInterface* gridAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("platform::ui::DataGrid"))
        return new GridAccessible(static_cast<DataGrid*>(object));
    if (className == QLatin1String("platform::ui::GridHeader"))
        return new HeaderAccessible(static_cast<GridHeader*>(object));
    if (className == QLatin1String("platform::ui::GridFooterCell"))
        return new FooterCellAccessible(static_cast<GridFooterCell*>(object));
    return nullptr;
}

}  // namespace

void installGridAccessibility() {
    // call_once keeps the factory installed a single time, even when several screens or threads
    // call this.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(gridAccessibleFactory); });
}

}  // namespace platform::ui
