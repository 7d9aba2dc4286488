/*
 * Keeps the login host's OAuth state behind one mutex: the access tokens the API host accepts, the
 * spent or revoked tokens, registered clients and pending authorization codes. A token joins the
 * accepted set from the start list, from allow or from issue, and leaves it by revoke. issue and
 * issueCode share one counter, so issue, then issueCode, then issue gives at-1/rt-1, then code-2,
 * then at-3/rt-3. reset restores the start list and empties the rest but keeps the counter, so
 * later names never repeat earlier ones.
 */
#include "oauth_book.h"

#include <nlohmann/json.hpp>

#include "request_log.h"

namespace standin {

OAuthBook::OAuthBook(std::set<std::string> startTokens)
    : startTokens_(std::move(startTokens)), accessTokens_(startTokens_) {}

bool OAuthBook::accepts(const std::string& accessToken) const {
    std::lock_guard lock(mutex_);
    return accessTokens_.count(accessToken) != 0;
}

void OAuthBook::allow(const std::string& accessToken) {
    std::lock_guard lock(mutex_);
    accessTokens_.insert(accessToken);
    // Taking the token off the revoked set also lets spend accept it again.
    revoked_.erase(accessToken);
}

void OAuthBook::revoke(const std::string& token) {
    std::lock_guard lock(mutex_);
    accessTokens_.erase(token);
    // Adding it to revoked_ makes spend refuse it too, so one call ends a refresh token as well as
    // an access token.
    revoked_.insert(token);
}

namespace {

std::string base64Url(const std::string& bytes) {
    std::string text = base64Encode(bytes);
    // Turns base64 into its URL form: "ab" encodes to "YWI=", which becomes "YWI" once the padding
    // is dropped.
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// A token shaped as ANAF's: a JWT whose payload names the token (jti) and when it ends (exp).
// The signature is a placeholder; clients read the payload, only ANAF checks the signature.
std::string jwt(const std::string& clientId, const std::string& id, std::int64_t now,
                std::int64_t lifeSeconds) {
    const nlohmann::json payload = {
        {"sub", clientId}, {"jti", id}, {"iat", now}, {"exp", now + lifeSeconds}};
    return base64Url(R"({"alg":"RS512","typ":"JWT"})") + "." + base64Url(payload.dump()) + "." +
           base64Url("semnatura stand-in");
}

}  // namespace

std::pair<std::string, std::string> OAuthBook::issue(const std::string& clientId,
                                                     std::int64_t now) {
    std::lock_guard lock(mutex_);
    const std::string n = std::to_string(++issued_);
    const std::string access = jwt(clientId, "at-" + n, now, 90LL * 86400);
    // Only the access token is recorded; the refresh token is not, so spend judges it by revoked_
    // alone.
    accessTokens_.insert(access);
    return {access, jwt(clientId, "rt-" + n, now, 365LL * 86400)};
}

bool OAuthBook::spend(const std::string& refreshToken) {
    std::lock_guard lock(mutex_);
    if (refreshToken.empty()) return false;
    // insert reports whether the token was new, so the first spend of a token succeeds and any
    // later one fails.
    return revoked_.insert(refreshToken).second;
}

void OAuthBook::registerClient(const std::string& id, OAuthClient client) {
    std::lock_guard lock(mutex_);
    clients_[id] = std::move(client);
}

std::optional<OAuthClient> OAuthBook::client(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = clients_.find(id);
    if (found == clients_.end()) return std::nullopt;
    return found->second;
}

std::string OAuthBook::issueCode(const std::string& clientId, const std::string& redirectUri,
                                 std::int64_t now) {
    std::lock_guard lock(mutex_);
    const std::string code = "code-" + std::to_string(++issued_);
    codes_[code] = {clientId, redirectUri, now + 600};
    return code;
}

std::string OAuthBook::redeemCode(const std::string& code, const std::string& clientId,
                                  const std::string& redirectUri, std::int64_t now) {
    std::lock_guard lock(mutex_);
    const auto found = codes_.find(code);
    if (found == codes_.end()) return "Codul de autorizare este invalid sau a fost deja folosit";
    const Code c = found->second;
    // The code is erased before the checks, so even a code that fails them is used up, and a
    // second try gets the first answer.
    codes_.erase(found);
    if (c.expires < now) return "Codul de autorizare a expirat";
    if (c.clientId != clientId) return "Codul de autorizare a fost emis pentru alt client_id";
    // An empty redirectUri skips the address check.
    if (!redirectUri.empty() && c.redirectUri != redirectUri)
        return "redirect_uri difera de cel din cererea de autorizare";
    return {};
}

void OAuthBook::reset() {
    std::lock_guard lock(mutex_);
    accessTokens_ = startTokens_;
    revoked_.clear();
    clients_.clear();
    codes_.clear();
}

}  // namespace standin
