#pragma once
// The requests of the ANAF client, built as values: an operation builds one request with these,
// sends it through TfProcAnaf's single path and reads one AnafReply. Nothing here keeps state
// between two requests, so a bearer token lives exactly as long as the request that carries it.

#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_client.h"

namespace anaf {

using Params = std::vector<std::pair<std::string, std::string>>;

// A request of the REST layer. The address is the base joined with the resource; the parameters
// form the query of a GET or of a POST with a body, and the form fields of a POST without one.
// Headers go out in this order: "Authorization", "Accept", "Content-Type". Redirects are followed.
// Values are not URL-encoded beyond what would break the request (platform::http::encodeUnsafe).
class RestRequest {
  public:
    static RestRequest get(std::string base, std::string resource = {});
    static RestRequest post(std::string base, std::string resource = {});

    RestRequest& params(Params params);
    // "Authorization" = "Bearer " + token; raises AnafError when the token holds a control
    // character (a line break would smuggle headers into the request).
    RestRequest& bearer(const std::string& token);
    RestRequest& accept(std::string mediaType);
    // A text body, sent as UTF-8 with its media type ("text/plain" when none is given).
    RestRequest& body(std::string text, std::string mediaType);

    platform::http::Request build() const;

  private:
    RestRequest(std::string method, std::string base, std::string resource);
    std::string method_;
    std::string base_;
    std::string resource_;
    Params params_;
    std::string authorization_;
    std::string accept_;
    std::string body_;
    std::string mediaType_;
    bool hasBody_ = false;
};

// Requests of the plain HTTP client: the whole address as text (the caller builds the query),
// an empty user agent, no redirects followed.
platform::http::Request plainGet(std::string url);
// A POST of a UTF-8 body whose "Content-Type" is `contentType` as given.
platform::http::Request plainPost(std::string url, std::string body, std::string contentType);

// base + resource with exactly one "/" between them (none added to an empty side).
std::string joinUrl(const std::string& base, const std::string& resource);

}  // namespace anaf
