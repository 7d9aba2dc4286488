// What a grid shows and searches, without a widget: numbers and dates in the user's regional
// settings, the filter row's folding of case and Romanian diacritics and its number forms, and
// sums of money kept per currency with credit notes reversed.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_sums.h"
#include "support/test_helpers.h"

using platform::ui::CellRef;
using platform::ui::MoneySums;
using Format = platform::ui::GridColumn::Format;
namespace pg = platform::pg;
using namespace std::chrono;

namespace {

std::string moneyText(double v) {
    std::string s;
    platform::ui::appendMoney(s, v);
    return s;
}

std::string shown(const pg::Value& v, Format f) {
    return platform::ui::displayText(CellRef{&v, nullptr}, f);
}

// Whether the filter row, typed `typed`, finds the cell.
bool finds(const pg::Value& v, Format f, const std::string& typed) {
    std::string text;
    platform::ui::appendSearchText(text, CellRef{&v, nullptr}, f);
    return text.find(platform::ui::folded(typed)) != std::string::npos;
}

const pg::Timestamp kAt = local_days{2026y / December / 13} + 9h + 58min + 52s;

}  // namespace

TEST(GridText, NumbersAndDatesFollowTheDesksLocale) {
    const struct {
        const char* locale;
        const char* amount;
        const char* negative;
        const char* small;
        const char* time;
    } desks[] = {
        {"C", "8,492.22", "-1,234,567.50", "0.00", "13.12.2026 09:58:52"},
        {"C.UTF-8", "8,492.22", "-1,234,567.50", "0.00", "13.12.2026 09:58:52"},
        {testsupport::kRomanianDesk, "8.492,22", "-1.234.567,50", "0,00", "13.12.2026 09:58:52"},
    };
    for (const auto& d : desks) {
        testsupport::ScopedLocale desk(d.locale);
        ASSERT_TRUE(desk.active()) << d.locale;
        SCOPED_TRACE(d.locale);
        EXPECT_EQ(moneyText(8492.22), d.amount);
        EXPECT_EQ(moneyText(-1234567.5), d.negative);
        EXPECT_EQ(moneyText(-0.001), d.small);  // never "-0.00"
        EXPECT_EQ(shown(pg::Value(8492.22), Format::Number), d.amount);
        EXPECT_EQ(shown(pg::Value("8492.22"), Format::Number), d.amount);  // numeric as text
        EXPECT_EQ(shown(pg::Value(kAt), Format::DateTime), d.time);
        EXPECT_EQ(shown(pg::Value(kAt), Format::Date), "13.12.2026");
        EXPECT_EQ(shown(pg::Value(pg::Date{2026y / March / 1}), Format::Auto), "01.03.2026");
    }
}

TEST(GridText, FilterFoldsCaseAndRomanianDiacritics) {
    const struct {
        const char* cell;
        const char* typed;
        bool found;
    } cases[] = {
        {"Timi\u0219", "timis", true},                 // comma below
        {"TIMI\u015E", "timis", true},                 // the older cedilla, upper case
        {"Timis", "TIMI\u0218", true},                 // folded on the typed side too
        {"\u021Aar\u0103", "tara", true},              // ț, ă
        {"\u0162ARA", "\u0163ar", true},               // ţ upper and lower
        {"C\u00C2MPINA", "campina", true},             // â
        {"\u00CEntreprinderea", "intre", true},        // î
        {"Ti\u0219mi\u0219oara", "timisoara", false},  // letters are not dropped
        {"Timis\u0326", "timis", true},                // written decomposed
        {"S\u0327ERBAN", "serban", true},              // decomposed cedilla
        {"Caf\u00E9", "cafe", false},                  // only Romanian marks fold
        {"Beta SRL", "beta s", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cell) + " / " + c.typed);
        EXPECT_EQ(finds(pg::Value(c.cell), Format::Auto, c.typed), c.found);
        // The long-text path searches the same way.
        EXPECT_EQ(platform::ui::containsFolded(c.cell, platform::ui::folded(c.typed)), c.found);
    }
}

TEST(GridText, FilterFindsANumberTypedEitherWay) {
    const pg::Value amount(8492.22);
    const struct {
        const char* locale;
        const char* typed;
        bool found;
    } cases[] = {
        {testsupport::kRomanianDesk, "8.492,22", true},  // as shown
        {testsupport::kRomanianDesk, "8492,22", true},
        {testsupport::kRomanianDesk, "8492.22", true},
        {testsupport::kRomanianDesk, "492,2", true},
        {testsupport::kRomanianDesk, "8492,23", false},
        {"C", "8,492.22", true},
        {"C", "8492,22", true},
        {"C", "8492.22", true},
        {"C", "92.2", true},
        {"C", "2,8", false},
    };
    for (const auto& c : cases) {
        testsupport::ScopedLocale desk(c.locale);
        ASSERT_TRUE(desk.active());
        SCOPED_TRACE(std::string(c.locale) + " / " + c.typed);
        EXPECT_EQ(finds(amount, Format::Number, c.typed), c.found);
    }
    testsupport::ScopedLocale desk(testsupport::kRomanianDesk);
    EXPECT_TRUE(finds(pg::Value(-0.001), Format::Number, "0,00"));
    EXPECT_FALSE(finds(pg::Value(-0.001), Format::Number, "-"));       // shown as 0,00
    EXPECT_FALSE(finds(pg::Value(8492.22), Format::Auto, "8492,22"));  // not a number column
}

TEST(GridText, MoneyIsSummedPerCurrencyWithCreditNotesReversed) {
    testsupport::ScopedLocale desk(testsupport::kRomanianDesk);
    ASSERT_TRUE(desk.active());
    EXPECT_EQ(MoneySums().text(), "0,00");
    EXPECT_EQ(MoneySums().single(), 0.0);

    MoneySums one;
    one.add(530000, "RON");
    one.add(277.24, " RON ");
    EXPECT_EQ(one.text(), "530.277,24");  // one currency: the figure alone
    EXPECT_EQ(one.single(), 530277.24);

    const struct {
        double amount;
        const char* currency;
        const char* typeCode;
    } rows[] = {
        {1179.53, "EUR", "380"}, {530000, "RON", "380"}, {12000, "EUR", "380"},
        {500, "RON", "381"},     {700, "RON", ""},       {834.47, "EUR", "  381"},
        {77.24, "RON", "380"},
    };
    MoneySums mixed, reversed;
    for (const auto& r : rows)
        mixed.add(platform::ui::signedAmount(r.amount, r.typeCode), r.currency);
    for (auto it = std::rbegin(rows); it != std::rend(rows); ++it)
        reversed.add(platform::ui::signedAmount(it->amount, it->typeCode), it->currency);
    EXPECT_EQ(mixed.text(), "530.277,24 RON; 12.345,06 EUR");
    EXPECT_EQ(reversed.text(), mixed.text());  // whatever the rows' order
    EXPECT_FALSE(mixed.single());              // never one total over two currencies
    ASSERT_EQ(mixed.parts().size(), 2u);
    EXPECT_EQ(mixed.parts()[1].currency, "EUR");
    EXPECT_EQ(mixed.parts()[1].rows, 3);  // the currency of the most rows first

    MoneySums credit;
    credit.add(platform::ui::signedAmount(100, "381"), "RON");
    EXPECT_EQ(credit.text(), "-100,00");
    EXPECT_EQ(platform::ui::signedAmount(-5, "381"), 5);  // a negative credit note turns positive
    EXPECT_EQ(platform::ui::signedAmount(100, "3810"), 100);

    testsupport::ScopedLocale c("C");
    EXPECT_EQ(mixed.text(), "530,277.24 RON; 12,345.06 EUR");
}
