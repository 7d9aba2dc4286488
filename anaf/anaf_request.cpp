/*
 * Builds `platform::http::Request` values for the ANAF client. `RestRequest` gathers a method, a
 * base and resource, parameters, a bearer token, an Accept type and an optional body through
 * chained setters that each return `*this`. `build()` then turns them into one request, and
 * because it is const it can be called more than once. `plainGet` and `plainPost` skip all of this
 * and make a bare request with an empty User-Agent header.
 */
#include "anaf/anaf_request.h"

#include "anaf/u_fProcAnaf.h"

namespace anaf {

// Empty sides are returned unchanged, which also keeps `front()` and `back()` off empty strings.
// For example ("a/", "/b") gives "a/b", ("a", "b") gives "a/b" and ("a/", "b") gives "a/b".
std::string joinUrl(const std::string& base, const std::string& resource) {
    if (resource.empty()) return base;
    if (base.empty()) return resource;
    if (base.back() == '/' && resource.front() == '/') return base + resource.substr(1);
    if (base.back() == '/' || resource.front() == '/') return base + resource;
    return base + "/" + resource;
}

RestRequest::RestRequest(std::string method, std::string base, std::string resource)
    : method_(std::move(method)), base_(std::move(base)), resource_(std::move(resource)) {}

RestRequest RestRequest::get(std::string base, std::string resource) {
    return RestRequest("GET", std::move(base), std::move(resource));
}

RestRequest RestRequest::post(std::string base, std::string resource) {
    return RestRequest("POST", std::move(base), std::move(resource));
}

RestRequest& RestRequest::params(Params params) {
    // Replaces any earlier parameters rather than adding to them.
    params_ = std::move(params);
    return *this;
}

RestRequest& RestRequest::bearer(const std::string& token) {
    // Bytes are read as unsigned, so UTF-8 bytes of 0x80 and above pass and only 0x00–0x1F and DEL
    // are refused.
    for (unsigned char c : token)
        if (c < 0x20 || c == 0x7F)
            throw AnafError("Tokenul de acces contine caractere nepermise (tabela oauth2_client).");
    authorization_ = "Bearer " + token;
    return *this;
}

RestRequest& RestRequest::accept(std::string mediaType) {
    accept_ = std::move(mediaType);
    return *this;
}

RestRequest& RestRequest::body(std::string text, std::string mediaType) {
    body_ = std::move(text);
    mediaType_ = std::move(mediaType);
    hasBody_ = true;
    return *this;
}

platform::http::Request RestRequest::build() const {
    platform::http::Request r;
    r.method = method_;
    r.url = joinUrl(base_, resource_);
    r.followRedirects = true;
    const bool post = method_ == "POST";
    // Example: a GET to "x?k=v" with {a=1} becomes "x?k=v&a=1". A POST without a body skips this,
    // and its parameters become the form body further down.
    if ((!post || hasBody_) && !params_.empty())
        r.url += (r.url.find('?') == std::string::npos ? "?" : "&") +
                 platform::http::joinParams(params_);
    // an empty token still sends "Bearer " with its blank
    if (!authorization_.empty()) r.headers.emplace_back("Authorization", authorization_);
    if (!accept_.empty()) r.headers.emplace_back("Accept", accept_);
    if (post && hasBody_) {
        r.body = body_;
        r.hasBody = true;
        // The charset suffix is added only to a media type the caller gave, not to the
        // "text/plain" fallback.
        r.headers.emplace_back("Content-Type",
                               mediaType_.empty() ? "text/plain" : mediaType_ + "; charset=UTF-8");
    } else if (post) {
        r.body = platform::http::joinParams(params_);
        r.hasBody = true;
        r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    return r;
}

platform::http::Request plainGet(std::string url) {
    platform::http::Request r;
    r.url = std::move(url);
    r.headers.emplace_back("User-Agent", "");
    return r;
}

platform::http::Request plainPost(std::string url, std::string body, std::string contentType) {
    platform::http::Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    r.hasBody = true;
    r.headers.emplace_back("User-Agent", "");
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

}  // namespace anaf
