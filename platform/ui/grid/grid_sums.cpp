/*
 * Keeps one running total per currency, in first-met order, and formats the totals for footers.
 * add trims the currency, then finds or appends its running entry. Totals build up in long double
 * and are narrowed to double only when read. parts sorts a copy by row count, so the output order
 * never depends on row order; text uses single whenever at most one currency is present.
 */
#include "platform/ui/grid/grid_sums.h"

#include <algorithm>

#include "platform/ui/grid/grid_format.h"

namespace platform::ui {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Spaces or tabs around the type code are ignored before the comparison.
bool isCreditNote(std::string_view typeCode) { return trimmed(typeCode) == kCreditNoteTypeCode; }

double signedAmount(double amount, std::string_view typeCode) {
    return isCreditNote(typeCode) ? -amount : amount;
}

void MoneySums::add(double amount, std::string_view currency) {
    currency = trimmed(currency);
    // Linear search, which suits the handful of currencies a column holds; matching is exact after
    // trimming, so case differences make separate parts.
    auto it = std::find_if(parts_.begin(), parts_.end(),
                           [&](const Running& p) { return p.currency == currency; });
    // A new currency starts at zero. An empty currency, including one that was all blanks, is kept
    // as its own part.
    if (it == parts_.end()) it = parts_.insert(parts_.end(), Running{std::string(currency)});
    it->total += amount;
    ++it->rows;
}

std::vector<MoneySums::Part> MoneySums::parts() const {
    std::vector<Part> out;
    out.reserve(parts_.size());
    for (const auto& p : parts_) out.push_back({p.currency, static_cast<double>(p.total), p.rows});
    std::sort(out.begin(), out.end(), [](const Part& a, const Part& b) {
        return a.rows != b.rows ? a.rows > b.rows : a.currency < b.currency;
    });
    return out;
}

std::optional<double> MoneySums::single() const {
    if (parts_.size() > 1) return std::nullopt;
    // No rows give 0.0 rather than nullopt, so an empty sum prints as zero.
    return parts_.empty() ? 0.0 : static_cast<double>(parts_.front().total);
}

std::string MoneySums::text() const {
    std::string out;
    if (const auto one = single()) {
        appendMoney(out, *one);
        return out;
    }
    for (const auto& p : parts()) {
        if (!out.empty()) out += "; ";
        appendMoney(out, p.total);
        // The currency follows the figure only when the rows named one.
        if (!p.currency.empty()) out += ' ' + p.currency;
    }
    return out;
}

}  // namespace platform::ui
