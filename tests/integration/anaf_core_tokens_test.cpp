// OAuth tokens over real HTTPS against the stand-in: the bearer header, refresh, renewal through
// the authorization-code flow, the test call, and what each failure leaves in the database.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "data/oauth_token_life.h"
#include "support/retrieval_fixture.h"
#include "support/test_helpers.h"

using testsupport::RetrievalFixture;

using testsupport::errorOf;

namespace {

// The client id that storedPair and storedDates look up by default, and the client_id that the
// token requests are expected to carry in their bodies.
const std::string kClient = "tarvelo-demo-client";

// Returns "at / rt" for one oauth2_client row. In PostgreSQL, || with a null makes the whole
// result null, so coalesce is needed to show a null token as "<null>" while the other token stays
// readable.
std::string storedPair(RetrievalFixture& f, const std::string& cid = kClient) {
    return f.db.erp.scalar(
        "SELECT coalesce(at, '<null>') || ' / ' || coalesce(rt, '<null>') FROM oauth2_client"
        " WHERE cid = $1",
        {platform::pg::Value(cid)});
}

// Writes the standin's callback URL into every row of oauth2_api_anaf_qor, since the UPDATE has no
// WHERE. The redirect of the authorization-code flow then lands on a host whose requests are
// logged.
struct TokenFixture : RetrievalFixture {
    TokenFixture() {
        db.central.exec("UPDATE oauth2_api_anaf_qor SET cbu = $1",
                        {platform::pg::Value(callback())});
    }
    // The same URL the constructor stores. The renewal tests expect it, unencoded, as redirect_uri
    // in both the authorize query and the token body.
    std::string callback() const { return standin.url("callback") + "/callback"; }
    // Gives "(no request)" when the log is empty and "(none)" when the last request has no
    // Authorization header, so a test can tell an unsent call from a call sent without a bearer.
    std::string lastAuthorization() const {
        const auto log = standin.requests();
        return log.empty() ? "(no request)"
                           : std::string(log.back()["headers"].value("Authorization", "(none)"));
    }
};

}  // namespace

// Each call reads the access token from oauth2_client again, so a change made in the database
// between two calls shows up in the next Authorization header. When a user and service map to
// several clients, the smallest cid is used.
TEST(AnafCoreTokens, BearerHeaderCarriesTheTokenReadAnewForEveryCall) {
    TokenFixture f;
    // The first call carries the seeded token, demo-access-token.
    f.anaf->TestOAuthAnaf("eFact");
    EXPECT_EQ(f.lastAuthorization(), "Bearer demo-access-token");
    EXPECT_EQ(f.standin.lastRequest()["target"], "/TestOauth/jaxrs/hello?name=Test%20Hello%20App!");

    // changed in the database between two calls: the next request carries the new one
    f.standin.addToken("token-nou");
    // The standin learns token-nou before the row is changed, so the call made with it is
    // accepted. The header alone then shows which token was read.
    f.db.erp.exec("UPDATE oauth2_client SET at = 'token-nou' WHERE cid = $1",
                  {platform::pg::Value(kClient)});
    f.anaf->TestOAuthAnaf("eFact");
    EXPECT_EQ(f.lastAuthorization(), "Bearer token-nou");

    // two clients for one user and service: the smallest cid wins
    f.db.erp.exec(
        "INSERT INTO oauth2_client (cid, cs, at, rt) VALUES ('aaa-client', 's', 'token-aaa', 'r')");
    // A second mapping for the same user and service, pointing at aaa-client. It sorts before
    // tarvelo-demo-client, so the next header must carry token-aaa.
    f.db.erp.exec(
        "INSERT INTO oauth2_client_serviciu_em (emitent, serviciu, cid) VALUES ('ana.popescu', "
        "'eFact',"
        " 'aaa-client')");
    f.standin.addToken("token-aaa");
    f.anaf->TestOAuthAnaf("eFact");
    EXPECT_EQ(f.lastAuthorization(), "Bearer token-aaa");

    // characters outside a URL's alphabet go in the header as they are (the exact bytes, '%'
    // included, are checked on a raw socket by the unit tests: this server decodes '%XX')
    const std::string odd = "a b\"c/+;ș=";
    // The odd value is written to the client that the previous step showed is chosen. The call is
    // expected to fail, yet the logged header still holds the value unchanged.
    f.db.erp.exec("UPDATE oauth2_client SET at = $1 WHERE cid = 'aaa-client'",
                  {platform::pg::Value(odd)});
    EXPECT_NE(errorOf([&] { f.anaf->TestOAuthAnaf("eFact"); }), testsupport::kNoError);
    EXPECT_EQ(f.lastAuthorization(), "Bearer " + odd);

    // a mapping without its client row: "Bearer " alone, the status rules decide (the stand-in
    // trims the blank when it parses the header)
    f.db.erp.exec("DELETE FROM oauth2_client WHERE cid = 'aaa-client'");
    // The mapping to aaa-client remains but its client row is gone. No token is found, the request
    // still goes out, and the 401 answer is raised with its status and content.
    const std::string error = errorOf([&] { f.anaf->TestOAuthAnaf("eFact"); });
    EXPECT_EQ(
        error.rfind(
            "(TestOAuthAnaf) Eroare verificare autorizare AccessToken. StatusCode=401, content={",
            0),
        0u)
        << error;
    EXPECT_EQ(f.lastAuthorization(), "Bearer");
}

TEST(AnafCoreTokens, UnusableTokenOrUnmappedUserFailsBeforeAnyRequest) {
    TokenFixture f;
    // ion.ionescu has no row in oauth2_client_serviciu_em for eFact. The mapping check raises
    // before any token is read.
    f.db.dm->glUser = "ion.ionescu";
    EXPECT_EQ(errorOf([&] { f.anaf->TestOAuthAnaf("eFact"); }),
              "Userul \"ion.ionescu\", nu are drepturi de acces la serviciul = \"eFact\" "
              "(tabela oauth2_client_serviciu_em)");
    // GetUserAccessToken takes the user explicitly and applies the same mapping check for the
    // service it is given. Here that is "eFactura", which ana.popescu has no mapping for.
    EXPECT_EQ(errorOf([&] { f.anaf->GetUserAccessToken("ana.popescu", "eFactura"); }),
              "Userul \"ana.popescu\", nu are drepturi de acces la serviciul = \"eFactura\" "
              "(tabela oauth2_client_serviciu_em)");

    // a line break would smuggle a header in: refused, and the text does not show the token
    f.db.dm->glUser = "ana.popescu";
    // In PostgreSQL an E'' literal turns \r\n into a real CR LF. The C++ source doubles each
    // backslash so that SQL receives single ones.
    f.db.erp.exec("UPDATE oauth2_client SET at = E'tok-secret\\r\\nX-Injected: 1' WHERE cid = $1",
                  {platform::pg::Value(kClient)});
    const std::string error = errorOf([&] { f.anaf->TestOAuthAnaf("eFact"); });
    EXPECT_EQ(error, "Tokenul de acces contine caractere nepermise (tabela oauth2_client).");
    // The empty log proves the check runs before the request is built, so the injected header
    // never leaves the client.
    EXPECT_TRUE(f.standin.requests().empty());
}

// RefreshTokenAnaf writes the new access and refresh tokens only when a 200 answer is valid JSON
// and holds both of them, non-empty. Any other status is returned to the caller rather than
// raised.
TEST(AnafCoreTokens, RefreshStoresBothTokensOnlyFromACompleteAnswer) {
    TokenFixture f;
    int status = -1;
    std::string text = "old", content = "old";
    // The outer variables change only when RefreshTokenAnaf returns. A call that raises leaves
    // them as they were, which is how the loop tells returned answers from raised ones.
    const auto refresh = [&](const std::string& user) {
        const AnafReply reply = f.anaf->RefreshTokenAnaf(user, "eFact");
        status = reply.statusCode;
        text = reply.statusText;
        content = reply.content;
    };
    refresh("ana.popescu");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(text, "OK");
    // The tokens now stored must be exactly the pair in the answer that was returned.
    const auto answer = nlohmann::json::parse(content);
    EXPECT_EQ(storedPair(f), answer["access_token"].get<std::string>() + " / " +
                                 answer["refresh_token"].get<std::string>());
    const auto request = f.standin.lastRequest();
    EXPECT_EQ(request["target"], "/anaf-oauth2/v1/token");
    // The refresh body is form-encoded in a fixed order: response_type, client_id, client_secret,
    // refresh_token and then grant_type.
    EXPECT_EQ(request["body"],
              "response_type=token&client_id=tarvelo-demo-client&client_secret=demo-client-secret&"
              "refresh_token=demo-refresh-token&grant_type=refresh_token");
    EXPECT_EQ(request["headers"]["Content-Type"], "application/x-www-form-urlencoded");
    // A snapshot that every failing case below must leave unchanged.
    const std::string stored = storedPair(f);

    // nested far beyond any real answer
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    // deep is 2,000,000 characters: a million nested empty arrays. A parser that recurses once per
    // level would run out of stack on it, and here the expected outcome is the ordinary parse
    // error.
    struct Case {
        int status;
        std::string body, error;
    };
    // The cases cover a missing refresh token, an empty access token counted as missing, a form
    // body, a JSON array, and the deep nesting, each raising its own message. A 400 with
    // invalid_grant is returned without an error.
    const std::vector<Case> cases = {
        {200, R"({"access_token":"x"})",
         "(RefreshTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit RefreshToken"},
        {200, R"({"refresh_token":"y","access_token":""})",
         "(RefreshTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit AccessToken"},
        {200, "access_token=x&refresh_token=y", "(RefreshTokenAnaf) Eroare la parsare Json"},
        {200, R"(["x","y"])", "(RefreshTokenAnaf) Eroare la parsare Json"},
        {200, R"({"refresh_token":"y","access_token":)" + deep + "}",
         "(RefreshTokenAnaf) Eroare la parsare Json"},
        {400, R"({"error":"invalid_grant"})", testsupport::kNoError},
    };
    for (const auto& c : cases) {
        f.standin.fault({{"path", "/anaf-oauth2/v1/token"},
                         {"status", c.status},
                         {"body", c.body},
                         {"contentType", "application/json"}});
        // status is reset before each case. After the loop it can only hold 400 if the last case
        // returned instead of raising.
        status = -1;
        EXPECT_EQ(errorOf([&] { refresh("ana.popescu"); }), c.error) << c.body;
        EXPECT_EQ(storedPair(f), stored) << c.body;
    }
    // a status other than 200 is returned, not raised
    EXPECT_EQ(status, 400);
    // The status text comes from the HTTP status line, so 400 gives "Bad Request".
    EXPECT_EQ(text, "Bad Request");
    EXPECT_EQ(content, R"({"error":"invalid_grant"})");

    // The refresh applies the same user-to-service mapping check as the other token calls.
    EXPECT_EQ(errorOf([&] { refresh("ion.ionescu"); }),
              "Userul \"ion.ionescu\", nu are drepturi de acces la serviciul = \"eFact\" "
              "(tabela oauth2_client_serviciu_em)");
}

// ReinnoireTokenAnaf runs probe, authorize, redirect and token exchange, then stores the new pair.
// An empty code, or a pair with one empty token, comes back through at and rt without being
// stored.
TEST(AnafCoreTokens, RenewalRunsTheAuthorizationCodeFlowAndStoresThePair) {
    TokenFixture f;
    std::string at = "old", rt = "old";
    // at and rt start as "old" and are output parameters, so an empty result below means they were
    // overwritten.
    f.anaf->ReinnoireTokenAnaf("ana.popescu", "eFact", at, rt);
    ASSERT_FALSE(at.empty());
    ASSERT_FALSE(rt.empty());
    EXPECT_EQ(storedPair(f), at + " / " + rt);

    // probe, authorize (redirected to the callback), token: raw values in the order given
    const auto log = f.standin.requests();
    // The four requests are the probe of the callback URL, the authorize call, the redirect that
    // reaches the callback with the code, and the token POST.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]["role"], "callback");
    EXPECT_EQ(log[0]["target"], "/callback");
    EXPECT_EQ(log[1]["target"],
              "/anaf-oauth2/v1/authorize?response_type=code&token_content_type=jwt&"
              "client_id=tarvelo-demo-client&redirect_uri=" +
                  f.callback());
    EXPECT_EQ(log[2]["role"], "callback");
    // The redirect's query is expected to start with "code=". substr(5) skips those five
    // characters to get the code that the token body must repeat.
    const std::string query = log[2]["query"];
    ASSERT_EQ(query.rfind("code=", 0), 0u);
    const std::string code = query.substr(5);
    EXPECT_EQ(log[3]["method"], "POST");
    EXPECT_EQ(log[3]["target"], "/anaf-oauth2/v1/token");
    // The authorization-code body goes in this order: response_type, token_content_type, code,
    // client_id, client_secret, redirect_uri and grant_type.
    EXPECT_EQ(log[3]["body"],
              "response_type=token&token_content_type=jwt&code=" + code +
                  "&client_id=tarvelo-demo-client&client_secret=demo-client-secret&redirect_uri=" +
                  f.callback() + "&grant_type=authorization_code");

    // the new token opens the API host
    f.anaf->TestOAuthAnaf("eFact");
    // The renewed access token is accepted by the API host.
    EXPECT_EQ(f.lastAuthorization(), "Bearer " + at);

    // an empty code: no tokens, no error, nothing written
    const std::string stored = storedPair(f);
    // Two /callback faults in a row. Following the four-request order above, the first answers the
    // probe with "ok" and the second answers the redirect with an empty code.
    f.standin.fault({{"path", "/callback"}, {"status", 200}, {"body", "ok"}});
    f.standin.fault({{"path", "/callback"}, {"status", 200}, {"body", R"({"code":""})"}});
    EXPECT_EQ(errorOf([&] { f.anaf->ReinnoireTokenAnaf("ana.popescu", "eFact", at, rt); }),
              testsupport::kNoError);
    // Both outputs are cleared, not left at their previous values.
    EXPECT_EQ(at + rt, "");
    EXPECT_EQ(storedPair(f), stored);

    // an answer with one token empty: the pair is returned as it came, the stored pair stays
    for (const char* body : {R"({"access_token":"at-nou","refresh_token":""})",
                             R"({"access_token":"","refresh_token":"rt-nou"})"}) {
        // The token endpoint answers 200 with one of the two tokens empty.
        f.standin.fault({{"path", "/anaf-oauth2/v1/token"}, {"status", 200}, {"body", body}});
        EXPECT_EQ(errorOf([&] { f.anaf->ReinnoireTokenAnaf("ana.popescu", "eFact", at, rt); }),
                  testsupport::kNoError)
            << body;
        const auto answer = nlohmann::json::parse(body);
        EXPECT_EQ(at, answer["access_token"].get<std::string>());
        EXPECT_EQ(rt, answer["refresh_token"].get<std::string>());
        // The pair is returned to the caller but not stored, so the database keeps the earlier
        // pair.
        EXPECT_EQ(storedPair(f), stored) << body;
    }

    // a client without secret stops before any request
    f.db.erp.exec("UPDATE oauth2_client SET cs = '' WHERE cid = $1",
                  {platform::pg::Value(kClient)});
    // The log is cleared so that the check below covers both calls that follow.
    f.standin.clearLog();
    EXPECT_EQ(
        errorOf([&] { f.anaf->ReinnoireTokenAnaf("ana.popescu", "eFact", at, rt); }),
        "(ReinnoireTokenAnaf) - Nu aveti completat Client Secret in tabela \"oauth2_client\". ");
    // From ReinnoireTokenAnaf the mapping error carries the operation name as a prefix, unlike the
    // same text raised by TestOAuthAnaf.
    EXPECT_EQ(errorOf([&] { f.anaf->ReinnoireTokenAnaf("ion.ionescu", "eFact", at, rt); }),
              "(ReinnoireTokenAnaf) - Userul \"ion.ionescu\", nu are drepturi de acces la "
              "serviciul = \"eFact\" "
              "(tabela oauth2_client_serviciu_em)");
    EXPECT_TRUE(f.standin.requests().empty());
    EXPECT_EQ(storedPair(f), stored);
}

// GenerareTokenAnaf takes cid and secret directly and reports each failed step with its own
// message. It leaves at and rt empty on every failure.
TEST(AnafCoreTokens, GenerationFailsAtEachStepWithItsMessageAndReturnsNothing) {
    TokenFixture f;
    using Faults = std::vector<nlohmann::json>;
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    // Lets the callback probe pass, so that a /callback fault queued after it hits the redirect
    // that carries the code.
    const nlohmann::json probeOk = {{"path", "/callback"}, {"status", 200}, {"body", "ok"}};
    struct Case {
        Faults faults;
        std::string error;
    };
    // One case per step: probe 503, authorize 401, a redirect with no code, token 400, then a 200
    // missing the access or refresh token. The deeply nested access token reports a missing
    // AccessToken here, where the refresh reported a parse error.
    const std::vector<Case> cases = {
        {{{{"path", "/callback"}, {"status", 503}, {"body", "jos"}}},
         "(GenerareTokenAnaf) - EROARE - Nu functioneaza CallBack URL. Status Code = 503, content "
         "= jos"},
        {{{{"path", "/anaf-oauth2/v1/authorize"}, {"status", 401}, {"body", "fara certificat"}}},
         "(GenerareTokenAnaf) - EROARE obtinere cod autorizare. Status Code = 401, content = fara "
         "certificat"},
        {{probeOk, {{"path", "/callback"}, {"status", 200}, {"body", "raspuns fara cod"}}},
         "(GenerareTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit codul de "
         "autorizare.RaspunsANAF: "
         "raspuns fara cod"},
        {{{{"path", "/anaf-oauth2/v1/token"}, {"status", 400}, {"body", "cod expirat"}}},
         "(GenerareTokenAnaf) - EROARE obtinere AccessToken si RefreshToken. Status Code = 400, "
         "content = cod expirat"},
        {{{{"path", "/anaf-oauth2/v1/token"},
           {"status", 200},
           {"body", R"({"refresh_token":"r"})"}}},
         "(GenerareTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit AccessToken."},
        {{{{"path", "/anaf-oauth2/v1/token"},
           {"status", 200},
           {"body", R"({"access_token":"a"})"}}},
         "(GenerareTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit RefreshToken."},
        // nested far beyond any real answer: no value read (quoting it ran out of stack)
        {{{{"path", "/anaf-oauth2/v1/token"},
           {"status", 200},
           {"body", R"({"refresh_token":"r","access_token":)" + deep + "}"}}},
         "(GenerareTokenAnaf) - EROARE - In raspunsul ANAF nu s-a gasit AccessToken."},
    };
    for (const auto& c : cases) {
        // Faults left over from the previous case are dropped, so each case sees only its own.
        f.standin.clearFaults();
        for (const auto& fault : c.faults) f.standin.fault(fault);
        std::string at = "old", rt = "old";
        EXPECT_EQ(
            errorOf([&] { f.anaf->GenerareTokenAnaf(kClient, "demo-client-secret", at, rt); }),
            c.error);
        EXPECT_EQ(at + rt, "") << c.error;
    }
    // a plain-text answer with name=value pairs also carries the code
    f.standin.clearFaults();
    f.standin.fault(probeOk);
    // A plain-text body of name=value pairs is searched for code as well. Here code is present but
    // empty, which ends the flow with no error and no tokens.
    f.standin.fault({{"path", "/callback"}, {"status", 200}, {"body", "state=x&code="}});
    std::string at = "old", rt = "old";
    EXPECT_EQ(errorOf([&] { f.anaf->GenerareTokenAnaf(kClient, "demo-client-secret", at, rt); }),
              testsupport::kNoError);
    EXPECT_EQ(at + rt, "");
    // Generation with an empty code writes nothing, so the seeded pair is still there.
    EXPECT_EQ(storedPair(f), "demo-access-token / demo-refresh-token");
}

// A call that died on the wire must not leave its token in the shared general set, where the next
// operation (the callback probe of a generation) would carry it to another server.
TEST(AnafCoreTokens, NoSecretOutlivesAFailedCallOrAppearsInItsError) {
    // A dropped connection on /TestOauth must give an error that names the api server and does not
    // contain the access token.
    TokenFixture f;
    f.standin.fault({{"path", "/TestOauth"}, {"drop", true}});
    const std::string dropped = errorOf([&] { f.anaf->TestOAuthAnaf("eFact"); });
    EXPECT_EQ(dropped.find("demo-access-token"), std::string::npos) << dropped;
    EXPECT_EQ(dropped.rfind("Eroare de comunicatie cu serverul " + f.standin.url("api") + ": ", 0),
              0u)
        << dropped;

    f.standin.clearLog();
    // The generation stops at the probe. Its request, the last one logged, must have no
    // Authorization header left over from the failed call.
    f.standin.fault({{"path", "/callback"}, {"status", 503}, {"body", "jos"}});
    EXPECT_NE(errorOf([&] {
                  std::string at, rt;
                  f.anaf->GenerareTokenAnaf(kClient, "demo-client-secret", at, rt);
              }),
              testsupport::kNoError);
    const auto probe = f.standin.lastRequest();
    EXPECT_EQ(probe["role"], "callback");
    EXPECT_FALSE(probe["headers"].contains("Authorization"));

    // A dropped token request during a refresh. Its error text must contain none of the three
    // secrets that went into that request.
    f.standin.fault({{"path", "/anaf-oauth2/v1/token"}, {"drop", true}});
    const std::string refresh = errorOf([&] { f.anaf->RefreshTokenAnaf("ana.popescu", "eFact"); });
    const char* const secrets[] = {"demo-client-secret", "demo-refresh-token", "demo-access-token"};
    for (const char* secret : secrets)
        EXPECT_EQ(refresh.find(secret), std::string::npos) << refresh;
    // the next request on the same layer carries only its own parameter
    f.standin.clearLog();
    // The result is ignored. Only the request that reaches the standin matters.
    errorOf([&] { f.anaf->GetMesajToate({"test", {"1", "1", "", "", "", ""}, ""}); });
    const auto next = f.standin.requests();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0]["target"], "/test/FCTEL/rest/descarcare?id=1");
    // The whole logged request is serialized, so a secret in any header, query or body would be
    // found.
    for (const char* secret : secrets)
        EXPECT_EQ(next[0].dump().find(secret), std::string::npos) << next[0].dump();
}

namespace {

// The dates stored beside a client's tokens, "<none>" without a row.
std::string storedDates(RetrievalFixture& f, const std::string& cid = kClient) {
    const auto rows = f.db.erp.rows(
        "SELECT to_char(access_token_expira AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') || ' / ' "
        "||"
        " to_char(refresh_token_expira AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')"
        " FROM tarvelo.oauth_token_dates WHERE cid = $1",
        {platform::pg::Value(cid)});
    return rows.empty() ? "<none>" : rows[0][0];
}

// Returns "<unknown>" for an absent time. Otherwise gives whole UTC seconds, because to_time_t
// drops sub-second parts, as a 19-character text that fits in the 32-byte buffer.
std::string utcText(const std::optional<oauth_tokens::SystemTime>& t) {
    if (!t) return "<unknown>";
    const std::time_t seconds = std::chrono::system_clock::to_time_t(*t);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

}  // namespace

// Each refresh spends the current refresh token. The dates stored beside the new pair are the
// expiries read from the tokens themselves.
TEST(AnafCoreTokens, ThreeRenewalsInARowEachSpendTheRefreshTokenAndStoreTheNewPairsDates) {
    TokenFixture f;
    std::vector<std::string> spent;
    for (int i = 0; i < 3; ++i) {
        const std::string before = f.db.erp.scalar("SELECT rt FROM oauth2_client WHERE cid = $1",
                                                   {platform::pg::Value(kClient)});
        const AnafReply reply = f.anaf->RefreshTokenAnaf("ana.popescu", "eFact");
        ASSERT_EQ(reply.statusCode, 200) << reply.content;
        spent.push_back(before);
        const auto answer = nlohmann::json::parse(reply.content);
        const std::string at = answer["access_token"], rt = answer["refresh_token"];
        EXPECT_EQ(storedPair(f), at + " / " + rt);
        // the dates are the tokens' own, 90 and 365 days after the stand-in issued them
        const auto accessEnds = oauth_tokens::jwtExpiry(at),
                   refreshEnds = oauth_tokens::jwtExpiry(rt);
        ASSERT_TRUE(accessEnds && refreshEnds);
        // Both tokens were issued at the same moment, so their expiries differ by 365 - 90 = 275
        // days.
        EXPECT_EQ(*refreshEnds - *accessEnds, std::chrono::days(365 - 90));
        EXPECT_EQ(storedDates(f), utcText(accessEnds) + " / " + utcText(refreshEnds));
    }
    // a spent refresh token is refused and nothing changes
    const std::string dates = storedDates(f);
    // Each spent refresh token is put back in turn. The server answers 400 with invalid_grant,
    // which is returned rather than raised.
    for (const auto& old : spent) {
        f.db.erp.exec("UPDATE oauth2_client SET rt = $1 WHERE cid = $2",
                      {platform::pg::Value(old), platform::pg::Value(kClient)});
        const std::string stored = storedPair(f);  // the spent token put back, as a restore would
        const AnafReply reply = f.anaf->RefreshTokenAnaf("ana.popescu", "eFact");
        EXPECT_EQ(reply.statusCode, 400) << old;
        EXPECT_NE(reply.content.find("invalid_grant"), std::string::npos);
        // Neither the pair nor the dates move when the refresh is refused.
        EXPECT_EQ(storedPair(f), stored);
        EXPECT_EQ(storedDates(f), dates);
    }
}

// The trigger makes every insert or update of oauth_token_dates raise. The refresh then fails with
// that text, and the new token pair is not written either: pair and dates are stored together or
// not at all.
TEST(AnafCoreTokens, APairWhoseDatesCannotBeStoredIsNotStoredEither) {
    TokenFixture f;
    f.db.erp.exec(
        "CREATE FUNCTION pg_temp.refuse() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN RAISE EXCEPTION 'refused by the test'; END$$;"
        "CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON tarvelo.oauth_token_dates"
        " FOR EACH ROW EXECUTE FUNCTION pg_temp.refuse()");
    const std::string stored = storedPair(f);
    EXPECT_NE(errorOf([&] {
                  f.anaf->RefreshTokenAnaf("ana.popescu", "eFact");
              }).find("refused by the test"),
              std::string::npos);
    EXPECT_EQ(storedPair(f), stored);
    // The dates row was never created for this client.
    EXPECT_EQ(storedDates(f), "<none>");
    // the connection is usable afterwards: no transaction left open
    EXPECT_EQ(f.anaf->GetUserAccessToken("ana.popescu", "eFact"), "demo-access-token");
}

TEST(AnafCoreTokens, ATokensEndComesFromItselfOrFromTheDateStoredWithIt) {
    TokenFixture f;
    // oauth_tokens works directly on the ERP connection held by dm.
    auto& erp = f.db.dm->conQor;
    // From 2026-12-01, 90 days gives 2027-03-01 (30 + 31 + 28 + 1) and 365 days gives 2027-12-01.
    const auto storedAt =
        oauth_tokens::SystemTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 1));
    // opaque tokens stored here: 90 and 365 days from when they were stored
    oauth_tokens::storeRenewedPair(erp, "tarvelo-demo-etransp", "opaque-at", "opaque-rt", storedAt);
    // Here lives[0] is tarvelo-demo-client and lives[1] is tarvelo-demo-etransp.
    auto lives = oauth_tokens::readTokenLives(erp);
    ASSERT_EQ(lives.size(), 2u);
    EXPECT_EQ(lives[1].cid, "tarvelo-demo-etransp");
    EXPECT_EQ(utcText(lives[1].accessEnds), "2027-03-01 00:00:00");
    EXPECT_EQ(utcText(lives[1].refreshEnds), "2027-12-01 00:00:00");
    // tokens stored outside Tarvelo: not known, unless they say it themselves
    EXPECT_EQ(utcText(lives[0].accessEnds), "<unknown>");
    // The etransp access token is replaced without going through storeRenewedPair. Its stored
    // access date no longer applies, while the refresh date stays because rt is unchanged.
    f.db.erp.exec("UPDATE oauth2_client SET at = 'replaced-outside' WHERE cid = $1",
                  {platform::pg::Value("tarvelo-demo-etransp")});
    // The refresh gives the demo client a token that carries its own expiry, so its access end
    // becomes known.
    const AnafReply reply = f.anaf->RefreshTokenAnaf("ana.popescu", "eFact");
    ASSERT_EQ(reply.statusCode, 200);
    lives = oauth_tokens::readTokenLives(erp);
    EXPECT_EQ(utcText(lives[0].accessEnds),
              utcText(oauth_tokens::jwtExpiry(
                  nlohmann::json::parse(reply.content)["access_token"].get<std::string>())));
    EXPECT_EQ(utcText(lives[1].accessEnds), "<unknown>");
    EXPECT_EQ(utcText(lives[1].refreshEnds), "2027-12-01 00:00:00");
    // the operator's own clients only
    lives = oauth_tokens::readTokenLives(erp, "maria.eTransp");
    ASSERT_EQ(lives.size(), 1u);
    EXPECT_EQ(lives[0].cid, "tarvelo-demo-etransp");
}
