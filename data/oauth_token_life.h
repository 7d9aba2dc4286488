#pragma once
// When each OAuth client's tokens end. ANAF's tokens are JWTs whose `exp` says it; for a token
// that carries none, the date Tarvelo wrote when it stored the token (90 days for an access
// token, 365 for a refresh token), kept in tarvelo.oauth_token_dates beside a digest of the
// token, so a token replaced outside Tarvelo is never given the date of the one before.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/clock.h"

namespace platform::pg {
class Connection;
}

namespace oauth_tokens {

using platform::time::SystemTime;

inline constexpr auto kAccessTokenLife = std::chrono::days(90);
inline constexpr auto kRefreshTokenLife = std::chrono::days(365);
inline constexpr auto kWarnAhead = std::chrono::days(14);

// The `exp` of a JWT; nullopt for anything else (an opaque token, a payload that is not JSON).
std::optional<SystemTime> jwtExpiry(std::string_view token);

struct TokenLife {
    std::string cid;
    std::optional<SystemTime> accessEnds, refreshEnds;  // nullopt: not known
};

// Every client of oauth2_client, or only those mapped to `emitent` when it is not empty, by cid.
// Without the dates table (a database not upgraded yet) only the tokens' own dates are known.
std::vector<TokenLife> readTokenLives(platform::pg::Connection& erp,
                                      const std::string& emitent = {});

// Stores a renewed pair and the dates it ends in one transaction: both or neither.
void storeRenewedPair(platform::pg::Connection& erp, const std::string& cid,
                      const std::string& accessToken, const std::string& refreshToken,
                      SystemTime storedAt);

// One line per token ending within kWarnAhead of `now` (or ended), for the menu and the nightly
// summary; `ended` marks the lines of tokens already ended.
struct TokenWarning {
    std::string text;
    bool ended = false;
};
std::vector<TokenWarning> tokenWarnings(const std::vector<TokenLife>& lives, SystemTime now);

// yyyy-mm-dd in Bucharest's calendar (ANAF's), or "necunoscut".
std::string isoDate(const std::optional<SystemTime>& t);

}  // namespace oauth_tokens
