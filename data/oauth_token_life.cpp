/*
 * Works out when each OAuth client's tokens end and turns those dates into warning lines.
 * readTokenLives reads oauth2_client, joined with tarvelo.oauth_token_dates when the schema
 * version includes it. endOf prefers a JWT's own exp and otherwise trusts a stored date only when
 * the stored SHA-256 digest matches the current token. storeRenewedPair writes a new pair and its
 * dates in one transaction. tokenWarnings and isoDate count days on Bucharest's calendar through a
 * fixed summer-time rule.
 */
#include "data/oauth_token_life.h"

#include <libpq-fe.h>
#include <openssl/evp.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "data/tarvelo_schema.h"
#include "platform/json/bounded_parse.h"
#include "platform/pg/connection.h"
#include "platform/pg/query.h"

namespace oauth_tokens {

namespace {

using platform::pg::Value;

// Accepts both the URL-safe and the standard alphabet, stops at the first '=', and rejects any
// other character, whitespace included. Each character adds 6 bits, and a byte is emitted whenever
// 8 or more are pending, so "TWFu" decodes to "Man". Leftover bits below 8 are dropped. Bits
// shifted out of the top of `bits` are never read again, because fewer than 14 pending bits are
// ever needed.
std::optional<std::string> base64UrlDecode(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-' || c == '+')
            v = 62;
        else if (c == '_' || c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(v);
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Stored instead of the token itself: enough to tell whether a date belongs to the token the
// ERP holds now, and no secret in a second place.
std::string digestOf(const std::string& token) {
    // The output is 64 lowercase hex characters for SHA-256. `pair` holds two digits and the
    // terminator.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Both conversions work in whole seconds; toEpoch truncates any finer part.
SystemTime fromEpoch(long long seconds) { return SystemTime(std::chrono::seconds(seconds)); }
long long toEpoch(SystemTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// An empty token has no end. A stored end is used only when both the digest and the end exist and
// the digest matches this token.
std::optional<SystemTime> endOf(const std::string& token, const std::optional<std::string>& digest,
                                const std::optional<long long>& storedEnd) {
    if (token.empty()) return std::nullopt;
    if (auto exp = jwtExpiry(token)) return exp;
    if (digest && *digest == digestOf(token) && storedEnd) return fromEpoch(*storedEnd);
    return std::nullopt;
}

// The table is assumed from the schema version, not looked up.
bool hasDatesTable(platform::pg::Connection& erp) {
    return data::schema::currentVersion(erp) >= data::schema::kTokensVersion;
}

// The last Sunday of a month at 01:00 UTC: when Romania's summer time starts and ends.
std::chrono::sys_seconds lastSundayOneUtc(std::chrono::year y, std::chrono::month m) {
    using namespace std::chrono;
    // The weekday difference is taken modulo 7, so a month ending on a Sunday keeps that day.
    // March 2024 ends on Sunday the 31st, which gives 2024-03-31 01:00 UTC.
    const sys_days last = sys_days(year_month_day_last(y, month_day_last(m)));
    const sys_days sunday = last - (weekday(last) - Sunday);
    return sunday + hours(1);
}

// The calendar day in Bucharest, ANAF's time.
std::chrono::sys_days bucharestDay(SystemTime t) {
    using namespace std::chrono;
    const auto utc = floor<seconds>(t);
    const year y = year_month_day(floor<days>(utc)).year();
    // In summer Bucharest is UTC+3, otherwise UTC+2. The offset is added before flooring to days,
    // so 22:30 UTC on a July evening is already the next day.
    const bool summer = utc >= lastSundayOneUtc(y, March) && utc < lastSundayOneUtc(y, October);
    return floor<days>(utc + hours(summer ? 3 : 2));
}

}  // namespace

// Only the middle part between the first two dots is read. The header and the signature are not
// checked. A fractional exp is truncated. The range check keeps the cast to long long within
// bounds and rejects zero or negative values.
std::optional<SystemTime> jwtExpiry(std::string_view token) {
    const auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = token.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
    if (!payload) return std::nullopt;
    const auto json = platform::json::parseBounded(*payload);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto exp = json.find("exp");
    if (exp == json.end() || !exp->is_number()) return std::nullopt;
    const double seconds = exp->get<double>();
    if (!(seconds > 0 && seconds < 253402300800.0)) return std::nullopt;  // before year 10000
    return fromEpoch(static_cast<long long>(seconds));
}

// Without the dates table, columns 3 to 6 are NULL, so endOf can only use a JWT's exp. The LEFT
// JOIN also gives NULLs for clients that have no dates row. An empty emitent adds no filter and no
// parameter. `value` and `number` turn SQL NULL into nullopt.
std::vector<TokenLife> readTokenLives(platform::pg::Connection& erp, const std::string& emitent) {
    const bool dates = hasDatesTable(erp);
    std::string sql = "SELECT c.cid, c.at, c.rt, ";
    sql += dates ? "d.access_token_sha256, extract(epoch FROM d.access_token_expira)::bigint,"
                   " d.refresh_token_sha256, extract(epoch FROM d.refresh_token_expira)::bigint"
                   " FROM oauth2_client c LEFT JOIN tarvelo.oauth_token_dates d ON d.cid = c.cid"
                 : "NULL, NULL, NULL, NULL FROM oauth2_client c";
    std::vector<Value> params;
    if (!emitent.empty()) {
        sql += " WHERE c.cid IN (SELECT cid FROM oauth2_client_serviciu_em WHERE emitent = $1)";
        params.push_back(Value(emitent));
    }
    sql += " ORDER BY c.cid";
    const auto r = erp.execParams(sql, params);
    std::vector<TokenLife> lives;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        auto text = [&](int c) { return std::string(PQgetvalue(r.get(), i, c)); };
        auto value = [&](int c) {
            return PQgetisnull(r.get(), i, c) ? std::nullopt : std::optional<std::string>(text(c));
        };
        auto number = [&](int c) {
            return PQgetisnull(r.get(), i, c) ? std::nullopt
                                              : std::optional<long long>(std::stoll(text(c)));
        };
        lives.push_back(
            {text(0), endOf(text(1), value(3), number(4)), endOf(text(2), value(5), number(6))});
    }
    return lives;
}

void storeRenewedPair(platform::pg::Connection& erp, const std::string& cid,
                      const std::string& accessToken, const std::string& refreshToken,
                      SystemTime storedAt) {
    // Checked before BEGIN, so the version query does not run inside the transaction.
    const bool dates = hasDatesTable(erp);
    erp.execScript("BEGIN");
    try {
        erp.execParams("UPDATE oauth2_client SET at = $1, rt = $2 WHERE cid = $3",
                       {Value(accessToken), Value(refreshToken), Value(cid)});
        if (dates) {
            // An opaque token is given storedAt plus its fixed life. Example: an access token
            // stored at time T ends at T + 90 days.
            const SystemTime accessEnds =
                jwtExpiry(accessToken).value_or(storedAt + kAccessTokenLife);
            const SystemTime refreshEnds =
                jwtExpiry(refreshToken).value_or(storedAt + kRefreshTokenLife);
            // Times go in as float8 epoch seconds for to_timestamp. The upsert replaces every date
            // column of an existing cid row.
            erp.execParams(
                "INSERT INTO tarvelo.oauth_token_dates (cid, access_token_sha256,"
                " access_token_expira, refresh_token_sha256, refresh_token_expira, stocat_la)"
                " VALUES ($1, $2, to_timestamp($3::float8), $4, to_timestamp($5::float8),"
                " to_timestamp($6::float8))"
                " ON CONFLICT (cid) DO UPDATE SET access_token_sha256 = "
                "excluded.access_token_sha256,"
                " access_token_expira = excluded.access_token_expira,"
                " refresh_token_sha256 = excluded.refresh_token_sha256,"
                " refresh_token_expira = excluded.refresh_token_expira,"
                " stocat_la = excluded.stocat_la",
                {Value(cid), Value(digestOf(accessToken)),
                 Value(static_cast<double>(toEpoch(accessEnds))), Value(digestOf(refreshToken)),
                 Value(static_cast<double>(toEpoch(refreshEnds))),
                 Value(static_cast<double>(toEpoch(storedAt)))});
        }
        erp.execScript("COMMIT");
    } catch (...) {
        try {
            erp.execScript("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

// Converts to the Bucharest date first, so the printed day matches the day ANAF counts.
std::string isoDate(const std::optional<SystemTime>& t) {
    if (!t) return "necunoscut";
    const std::chrono::year_month_day day(bucharestDay(*t));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

// Unknown ends and ends more than kWarnAhead away give no line. An end at or before `now` is
// reported as ended. Otherwise the days left are Bucharest calendar days: from 01:00 on the 11th
// (Bucharest) to 23:00 the same day reads "astazi". For each client the access-token line comes
// before the refresh-token line, in the order of `lives`.
std::vector<TokenWarning> tokenWarnings(const std::vector<TokenLife>& lives, SystemTime now) {
    std::vector<TokenWarning> warnings;
    auto add = [&](const TokenLife& life, const std::optional<SystemTime>& end, const char* kind) {
        if (!end || *end > now + kWarnAhead) return;
        const std::string what =
            std::string("Tokenul ") + kind + " al clientului OAuth " + life.cid;
        if (*end <= now) {
            warnings.push_back({what + " a expirat la " + isoDate(end) + ".", true});
            return;
        }
        // calendar days, as the date beside them reads
        const auto left = (bucharestDay(*end) - bucharestDay(now)).count();
        const std::string when = left == 0   ? "astazi"
                                 : left == 1 ? "peste 1 zi"
                                             : "peste " + std::to_string(left) + " zile";
        warnings.push_back({what + " expira la " + isoDate(end) + " (" + when + ").", false});
    };
    for (const auto& life : lives) {
        add(life, life.accessEnds, "de acces");
        add(life, life.refreshEnds, "de reinnoire (refresh)");
    }
    return warnings;
}

}  // namespace oauth_tokens
