// What a grid shows, without a widget: numbers and dates in the user's regional settings.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/grid/grid_format.h"
#include "support/test_helpers.h"

using platform::ui::CellRef;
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
