/*
 * Checks that a token's end is read only from a positive numeric "exp" claim of a JWT, that dates
 * are printed as calendar days in Bucharest, and that warnings cover tokens ending within fourteen
 * days or already ended, with a flag marking the ended ones.
 */
#include "data/oauth_token_life.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_helpers.h"

namespace {

using namespace std::chrono;
using oauth_tokens::SystemTime;

std::string jwt(const std::string& payload) { return testsupport::jwtWithPayload(payload); }

// The time point is built in UTC; the expected dates below are Bucharest days.
SystemTime at(int y, int m, int d, int hour = 0, int minute = 0) {
    return sys_days(year(y) / m / d) + hours(hour) + minutes(minute);
}

// A fractional exp is truncated, so 1781000000.7 becomes 1781000000. A string exp, a negative one,
// a payload that is not JSON or is deeply nested, a token without three parts and a middle part
// that cannot be decoded all give no end.
TEST(OAuthTokenLife, AnEndIsReadFromAJwtsExpAndFromNothingElse) {
    const struct {
        std::string token;
        std::optional<long long> exp;
    } cases[] = {
        {jwt(R"({"sub":"c","exp":1781000000})"), 1781000000},
        {jwt(R"({"exp":1781000000.7,"iat":1})"), 1781000000},
        {jwt(R"({"sub":"c"})"), std::nullopt},
        {jwt(R"({"exp":"1781000000"})"), std::nullopt},
        {jwt(R"({"exp":-5})"), std::nullopt},
        {jwt("not json"), std::nullopt},
        {jwt(std::string(100000, '[')), std::nullopt},
        {"demo-access-token", std::nullopt},
        {"a.b", std::nullopt},
        {"a.!!!.c", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto end = oauth_tokens::jwtExpiry(c.token);
        ASSERT_EQ(end.has_value(), c.exp.has_value()) << c.token.substr(0, 80);
        if (c.exp) EXPECT_EQ(duration_cast<seconds>(end->time_since_epoch()).count(), *c.exp);
    }
}

TEST(OAuthTokenLife, DatesAreBucharestsDays) {
    EXPECT_EQ(oauth_tokens::isoDate(at(2026, 12, 13, 21, 59)), "2026-12-13");  // 23:59 EET
    // Bucharest is UTC+2 in winter, so 22:00 UTC on 13 December is already 14 December there.
    EXPECT_EQ(oauth_tokens::isoDate(at(2026, 12, 13, 22, 0)), "2026-12-14");   // midnight EET
    EXPECT_EQ(oauth_tokens::isoDate(at(2026, 7, 1, 20, 59)), "2026-07-01");    // 23:59 EEST
    EXPECT_EQ(oauth_tokens::isoDate(at(2026, 7, 1, 21, 0)), "2026-07-02");
    // summer time begins 29 March 2026 at 01:00 UTC and ends 25 October 2026 at 01:00 UTC
    EXPECT_EQ(oauth_tokens::isoDate(at(2026, 3, 28, 21, 30)), "2026-03-28");   // 23:30 EET
    EXPECT_EQ(oauth_tokens::isoDate(at(2026, 3, 29, 21, 30)), "2026-03-30");   // 00:30 EEST
    EXPECT_EQ(oauth_tokens::isoDate(at(2026, 10, 24, 21, 30)), "2026-10-25");  // 00:30 EEST
    EXPECT_EQ(oauth_tokens::isoDate(at(2026, 10, 25, 21, 30)), "2026-10-25");  // 23:30 EET
    EXPECT_EQ(oauth_tokens::isoDate(std::nullopt), "necunoscut");
}

// Now is 12:00 in Bucharest. "far", at 15 days, gets no warning. "tomorrow", 20 hours on, falls at
// 08:00 the next Bucharest day, so it reads "1 zi" because days count by calendar date and not by
// elapsed hours. Its refresh token ended an hour ago. Warnings follow the input order, access
// before refresh.
TEST(OAuthTokenLife, WarnsOfTokensEndingWithinTwoWeeksAndMarksThoseEnded) {
    const SystemTime now = at(2026, 12, 13, 10);
    const std::vector<oauth_tokens::TokenLife> lives = {
        {"far", now + days(15), now + days(300)},
        {"soon", now + days(14), std::nullopt},
        {"tomorrow", now + hours(20), now - hours(1)},
        {"tonight", now + hours(11), std::nullopt},  // 23:00 in Bucharest
    };
    const auto warnings = oauth_tokens::tokenWarnings(lives, now);
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0].text,
              "Tokenul de acces al clientului OAuth soon expira la 2026-12-27 (peste 14 zile).");
    EXPECT_FALSE(warnings[0].ended);
    EXPECT_EQ(warnings[1].text,
              "Tokenul de acces al clientului OAuth tomorrow expira la 2026-12-14 (peste 1 zi).");
    EXPECT_EQ(warnings[2].text,
              "Tokenul de reinnoire (refresh) al clientului OAuth tomorrow a expirat la "
              "2026-12-13.");
    EXPECT_TRUE(warnings[2].ended);
    EXPECT_EQ(warnings[3].text,
              "Tokenul de acces al clientului OAuth tonight expira la 2026-12-13 (astazi).");
}

}  // namespace
