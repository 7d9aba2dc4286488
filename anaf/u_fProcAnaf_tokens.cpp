/*
 * Reads an operator's OAuth client for an ANAF service from the database, and obtains, renews and
 * tests tokens with ANAF's login service. readMapping gives the client values; it closes
 * dsOauth2Emitent, opens it with the user and service, and closes it again before returning.
 * RefreshTokenAnaf trades the stored refresh token for a new pair. ReinnoireTokenAnaf runs the
 * full code flow through GenerareTokenAnaf, and stores the new pair through storeRenewedPair only
 * when both tokens came back. RefreshTokenAnaf throws before storing when either token is missing.
 * GenerareTokenAnaf first checks that the callback URL answers, then asks for an authorization
 * code and exchanges it.
 */
#include <nlohmann/json.hpp>

#include "anaf/anaf_request.h"
#include "anaf/u_fProcAnaf.h"
#include "data/oauth_token_life.h"
#include "data/u_dmCon.h"
#include "platform/json/bounded_parse.h"

namespace {

const std::string kQuote = "\"";

std::string noAccessText(const std::string& user, const std::string& service) {
    return "Userul " + kQuote + user + kQuote +
           ", nu are drepturi de acces la serviciul = " + kQuote + service + kQuote +
           " (tabela oauth2_client_serviciu_em)";
}

// cid is sent as client_id, cs as client_secret and rt as refresh_token; at is what
// GetUserAccessToken returns.
struct Mapping {
    std::string cid, cs, at, rt;
};

// The operator's client for a service; nullopt when there is no mapping row.
std::optional<Mapping> readMapping(TdmCon& dm, const std::string& user,
                                   const std::string& service) {
    auto& q = dm.dsOauth2Emitent;
    // The query is closed before the parameters are set, so the open below always runs with this
    // user and service.
    q.close();
    q.setParam("pEmitent", user);
    q.setParam("pServiciu", service);
    q.open();
    std::optional<Mapping> m;
    // Only the row the query stands on after open is read; an empty result gives nullopt.
    if (!q.isEmpty())
        m = Mapping{q.field("cid").asString(), q.field("cs").asString(), q.field("at").asString(),
                    q.field("rt").asString()};
    q.close();
    return m;
}

// A simple value of an answer: a member of a JSON object, or a name=value pair of a text answer.
// JSON nested beyond any real answer holds no value (it is not read as pairs either).
std::optional<std::string> simpleValue(const std::string& content, const std::string& name) {
    // For content "code=abc&state=1" and name "code", the JSON parse fails, the text is split at
    // &, CR and LF, and "abc" is returned. For {"code":12} the result is "12". A JSON object
    // without the member gives nullopt without trying pairs, while JSON that is not an object
    // falls through to the pair scan.
    bool tooDeep = false;
    const auto json = platform::json::parseBounded(content, &tooDeep);
    if (tooDeep) return std::nullopt;
    if (!json.is_discarded() && json.is_object()) {
        const auto it = json.find(name);
        if (it == json.end()) return std::nullopt;
        return it->is_string() ? it->get<std::string>() : it->dump();
    }
    size_t pos = 0;
    // pos may reach content.size() exactly, so a trailing empty piece is still visited, and end +
    // 1 going past the size ends the loop. The first pair whose name matches wins, and "name="
    // gives empty text.
    while (pos <= content.size()) {
        size_t end = content.find_first_of("&\r\n", pos);
        if (end == std::string::npos) end = content.size();
        const std::string pair = content.substr(pos, end - pos);
        const auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace

// Gives empty text, not an error, when the current user has no eFact mapping.
std::string TfProcAnaf::eFactClientId() {
    const auto m = readMapping(dm_, dm_.glUser, "eFact");
    return m ? m->cid : std::string();
}

std::string TfProcAnaf::GetUserAccessToken(const std::string& pUser, const std::string& pServiciu) {
    const auto m = readMapping(dm_, pUser, pServiciu);
    if (!m) throw AnafError(noAccessText(pUser, pServiciu));
    return m->at;
}

AnafReply TfProcAnaf::RefreshTokenAnaf(const std::string& pUser, const std::string& pServiciu) {
    const auto m = readMapping(dm_, pUser, pServiciu);
    if (!m) throw AnafError(noAccessText(pUser, pServiciu));
    // The refresh uses the stored client id, secret and refresh token of the mapping read above.
    const AnafReply reply = send(anaf::RestRequest::post(AnafLoginBaseUrl, "/anaf-oauth2/v1/token")
                                     .params({{"response_type", "token"},
                                              {"client_id", m->cid},
                                              {"client_secret", m->cs},
                                              {"refresh_token", m->rt},
                                              {"grant_type", "refresh_token"}})
                                     .build());
    if (reply.statusCode != 200) return reply;  // returned, not raised; nothing is written
    const auto json = platform::json::parseBounded(reply.content);
    if (json.is_discarded() || !json.is_object())
        throw AnafReplyError("(RefreshTokenAnaf) Eroare la parsare Json", reply);
    // member gives empty text for a member that is missing or not a string, so both cases reach
    // the checks below.
    auto member = [&](const char* name) {
        const auto it = json.find(name);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string at = member("access_token"), rt = member("refresh_token");
    if (at.empty())
        throw AnafReplyError(
            "(RefreshTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit AccessToken", reply);
    if (rt.empty())
        throw AnafReplyError(
            "(RefreshTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit RefreshToken", reply);
    // ANAF spends the old refresh token with this answer: the new pair and its dates are kept
    // together or not at all.
    oauth_tokens::storeRenewedPair(dm_.conQor, m->cid, at, rt, platform::time::now());
    return reply;
}

void TfProcAnaf::ReinnoireTokenAnaf(const std::string& pUser, const std::string& pServiciu,
                                    std::string& pAccessToken, std::string& pRefreshToken) {
    // Both outputs are emptied first. They stay empty on any throw, and a flow that ends without
    // tokens stores nothing.
    pAccessToken.clear();
    pRefreshToken.clear();
    const auto m = readMapping(dm_, pUser, pServiciu);
    if (!m) throw AnafError("(ReinnoireTokenAnaf) - " + noAccessText(pUser, pServiciu));
    if (m->cs.empty())
        throw AnafError("(ReinnoireTokenAnaf) - Nu aveti completat Client Secret in tabela " +
                        kQuote + "oauth2_client" + kQuote + ". ");
    (fProcAnaf ? fProcAnaf : this)->GenerareTokenAnaf(m->cid, m->cs, pAccessToken, pRefreshToken);
    if (!pAccessToken.empty() && !pRefreshToken.empty()) {
        oauth_tokens::storeRenewedPair(dm_.conQor, m->cid, pAccessToken, pRefreshToken,
                                       platform::time::now());
    }
}

void TfProcAnaf::GenerareTokenAnaf(const std::string& pClientId, const std::string& pClientSecret,
                                   std::string& pAccessToken, std::string& pRefreshToken) {
    pAccessToken.clear();
    pRefreshToken.clear();
    std::string cbu;
    // When dsOauth2ApiAnafQor has no row, cbu stays empty. cbu is also the redirect_uri sent in
    // both requests below.
    auto& reg = dm_.dsOauth2ApiAnafQor;
    // releaseCentral runs on both the success path and the failure path; the catch rethrows after
    // it.
    try {
        reg.open();
        if (!reg.isEmpty()) cbu = reg.field("cbu").asString();
    } catch (...) {
        dm_.releaseCentral(reg);
        throw;
    }
    dm_.releaseCentral(reg);

    // A 200 from the callback URL is required before ANAF is asked for anything.
    const AnafReply probe = send(anaf::RestRequest::get(cbu).build());
    if (probe.statusCode != 200)
        throw AnafReplyError(generareTokenErrText(" - Nu functioneaza CallBack URL.",
                                                  probe.statusCode, probe.content),
                             probe);

    const AnafReply authorize =
        send(anaf::RestRequest::get(AnafLoginBaseUrl + "/anaf-oauth2/v1/authorize")
                 .params({{"response_type", "code"},
                          {"token_content_type", "jwt"},
                          {"client_id", pClientId},
                          {"redirect_uri", cbu}})
                 .build());
    if (authorize.statusCode != 200)
        throw AnafReplyError(generareTokenErrText(" obtinere cod autorizare.", authorize.statusCode,
                                                  authorize.content),
                             authorize);
    // A missing code throws, but an empty one ends the flow quietly with both outputs empty, so
    // ReinnoireTokenAnaf then stores nothing.
    const auto code = simpleValue(authorize.content, "code");
    if (!code)
        throw AnafReplyError(
            "(GenerareTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit codul de "
            "autorizare.RaspunsANAF: " +
                authorize.content,
            authorize);
    if (code->empty()) return;

    const AnafReply token = send(anaf::RestRequest::post(AnafLoginBaseUrl + "/anaf-oauth2/v1/token")
                                     .params({{"response_type", "token"},
                                              {"token_content_type", "jwt"},
                                              {"code", *code},
                                              {"client_id", pClientId},
                                              {"client_secret", pClientSecret},
                                              {"redirect_uri", cbu},
                                              {"grant_type", "authorization_code"}})
                                     .build());
    if (token.statusCode != 200)
        throw AnafReplyError(generareTokenErrText(" obtinere AccessToken si RefreshToken.",
                                                  token.statusCode, token.content),
                             token);
    // Either token may come from a JSON member or from a name=value pair. A present but empty
    // value passes these checks.
    const auto at = simpleValue(token.content, "access_token");
    if (!at)
        throw AnafReplyError(
            "(GenerareTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit AccessToken.", token);
    const auto rt = simpleValue(token.content, "refresh_token");
    if (!rt)
        throw AnafReplyError(
            "(GenerareTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit RefreshToken.", token);
    pAccessToken = *at;
    pRefreshToken = *rt;
}

// GetUserAccessToken throws for a user without a mapping before any request is sent. Only a
// non-200 status raises; the body of a 200 answer is not read.
void TfProcAnaf::TestOAuthAnaf(const std::string& pServiciu) {
    const AnafReply reply = send(anaf::RestRequest::get(AnafApiBaseUrl + "/TestOauth/jaxrs/hello")
                                     .params({{"name", "Test Hello App!"}})
                                     .bearer(GetUserAccessToken(dm_.glUser, pServiciu))
                                     .build());
    if (reply.statusCode != 200)
        throw AnafReplyError(testOAuthErrText(reply.statusCode, reply.content), reply);
}
