#pragma once
// What the grid tells assistive technology beyond what Qt's table does: the grid as one group of
// its parts in the order they show (group-by box, column headers with the filter row, rows,
// footer, navigator); per column a header whose action sorts as a click does, and its filter box
// named "Filtru <caption>"; the footer sums named after their columns, with the whole sum as
// value. The navigator's buttons carry the names of their actions themselves.

namespace platform::ui {

// Installs, once, the accessible interfaces of the grid's parts.
void installGridAccessibility();

}  // namespace platform::ui
