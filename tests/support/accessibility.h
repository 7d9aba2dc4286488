#pragma once
// A window as assistive technology sees it: every interactive element of its accessible tree that
// has no name. Header-only: only the GUI tests use Qt.

#include <QAccessible>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace testsupport {

inline bool isInteractive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::ScrollBar:
        case QAccessible::ProgressBar:
        case QAccessible::Table:
        case QAccessible::Tree:
        case QAccessible::List:
        case QAccessible::PageTab:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::Link:
        case QAccessible::ColumnHeader:
            return true;
        default:
            return false;
    }
}

// "role class objectName" of each unnamed interactive element under `window`, hidden ones too
// (a reader meets them once they are shown). Cells are not looked at: they are read with their
// column's header.
inline QStringList unnamedInteractive(QWidget* window) {
    QStringList unnamed;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* i, int depth) {
        if (!i || depth > 40) return;
        const auto role = i->role();
        if (isInteractive(role) && i->text(QAccessible::Name).trimmed().isEmpty()) {
            QObject* o = i->object();
            unnamed << QStringLiteral("%1 %2 %3")
                           .arg(int(role))
                           .arg(o ? QString::fromLatin1(o->metaObject()->className()) : QString())
                           .arg(o ? o->objectName() : QString());
        }
        for (int c = 0; c < i->childCount(); ++c) walk(i->child(c), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(window), 0);
    return unnamed;
}

}  // namespace testsupport

namespace testsupport {

// Selects row `row` of the first accessible table under `window`, as a reader's "select row"
// does; false when there is no table or it refused.
inline bool selectRowThroughTable(QWidget* window, int row) {
    std::function<QAccessibleTableInterface*(QAccessibleInterface*)> find =
        [&](QAccessibleInterface* i) -> QAccessibleTableInterface* {
        if (!i) return nullptr;
        if (auto* t = i->tableInterface()) return t;
        for (int c = 0; c < i->childCount(); ++c)
            if (auto* t = find(i->child(c))) return t;
        return nullptr;
    };
    auto* table = find(QAccessible::queryAccessibleInterface(window));
    return table && table->selectRow(row);
}

}  // namespace testsupport
