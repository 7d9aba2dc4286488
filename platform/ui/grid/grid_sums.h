#pragma once
// The sum of a money column over some rows. Amounts in different currencies are never added
// together: the sum keeps one total per currency, and shows one figure per currency when the rows
// hold several ("530.277,24 RON; 12.345,00 EUR"). A credit note counts with its sign reversed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

// UBL's type code of a credit note, as the invoice XML gives it.
inline constexpr std::string_view kCreditNoteTypeCode = "381";
bool isCreditNote(std::string_view typeCode);
// What a row adds to a sum: the amount as the XML holds it, reversed for a credit note.
double signedAmount(double amount, std::string_view typeCode);

class MoneySums {
  public:
    struct Part {
        std::string currency;  // empty: the rows named none
        double total = 0;
        int rows = 0;
    };

    void add(double amount, std::string_view currency = {});
    void clear() { parts_.clear(); }
    bool isEmpty() const { return parts_.empty(); }
    // The totals, the currency of the most rows first (ties by code): the same order whatever
    // the order of the rows.
    std::vector<Part> parts() const;
    // The one total when the rows hold at most one currency (0 for no rows); none otherwise.
    std::optional<double> single() const;
    // '#,##0.00' in the user's separators: the total alone for one currency, else each total with
    // its currency, joined by "; ".
    std::string text() const;

  private:
    struct Running {
        std::string currency;
        long double total = 0;
        int rows = 0;
    };
    std::vector<Running> parts_;  // in the order first met
};

}  // namespace platform::ui
