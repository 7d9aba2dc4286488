#pragma once
// Keys of a period's date boxes as a person expects them: a click puts the part under it (day,
// month or year) in selection, so the digits typed replace it; Enter runs the screen's search.

#include <functional>

class QDateTimeEdit;

namespace platform::ui {

// Digits typed after a click edit the date: the click selects the part it lands on.
void selectPartOnClick(QDateTimeEdit* edit);
// Enter or Return in the box takes the text as typed, then runs `action`.
void onEnter(QDateTimeEdit* edit, std::function<void()> action);

}  // namespace platform::ui
