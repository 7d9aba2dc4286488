/*
 * Sends an invoice and its signature to ANAF's signature validation as a multipart form and reads
 * the verdict. ValidareSemnatura builds the form body by hand, using a random boundary that occurs
 * in neither file. It then takes a request built by RestRequest and replaces that request's body
 * and Content-Type. sealAnswerOf turns the answer's msg into valid or invalid by matching its
 * start against two fixed texts, and raises an error for anything else.
 */
#include <random>
#include <vector>

#include "anaf/anaf_request.h"
#include "anaf/u_fProcAnaf.h"
#include "platform/json/bounded_parse.h"

namespace {

constexpr const char* kOperation = "ValidareSemnatura";
constexpr const char* kValidText = "Fișierele încărcate au fost validate cu succes";
constexpr const char* kInvalidText = "Fișierele încărcate NU au putut fi validate cu succes";

// A boundary that no XML text holds: XML has no use for this run of dashes and letters.
std::string boundary() {
    // The alphabet has 36 characters; sizeof also counts the closing zero, hence the - 1 below.
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::string text = "----TarveloSigiliu";
    for (int i = 0; i < 24; ++i) text += kLetters[random() % (sizeof kLetters - 1)];
    return text;
}

void part(std::string& body, const std::string& mark, const char* field, const char* file,
          const std::string& bytes) {
    body += "--" + mark + "\r\nContent-Disposition: form-data; name=\"" + field +
            "\"; filename=\"" + file + "\"\r\nContent-Type: text/xml\r\n\r\n" + bytes + "\r\n";
}

}  // namespace

AnafReply TfProcAnaf::ValidareSemnatura(bool api, const std::string& document,
                                        const std::string& signature) {
    std::string mark = boundary();
    // The boundary is redrawn until it appears in neither file, so no text inside either file can
    // be read as a part border.
    while (document.find(mark) != std::string::npos || signature.find(mark) != std::string::npos)
        mark = boundary();
    std::string body;
    part(body, mark, "file", "factura.xml", document);
    part(body, mark, "signature", "semnatura.xml", signature);
    // The boundary with two trailing dashes closes the form after the second part.
    body += "--" + mark + "--\r\n";
    // the token is read first, and lives no longer than the request
    const std::string token = api ? eFactToken() : std::string();
    auto request = anaf::RestRequest::post(api ? AnafApiBaseUrl : AnafPublicBaseUrl,
                                           "/api/validate/signature");
    if (api) request.bearer(token);
    request.accept("application/json");
    platform::http::Request built = request.build();
    built.body = std::move(body);
    built.hasBody = true;
    // the form's own type replaces the one a body-less POST gets
    std::erase_if(built.headers, [](const auto& h) { return h.first == "Content-Type"; });
    built.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + mark);
    return send(std::move(built));
}

TfProcAnaf::SealAnswer TfProcAnaf::sealAnswerOf(const AnafReply& reply) {
    const auto json = platform::json::parseBounded(reply.content);
    std::string msg;
    if (json.is_object())
        if (const auto m = json.find("msg"); m != json.end() && m->is_string())
            msg = m->get<std::string>();
    // rfind with position 0 tests only for a prefix: msg must start with the fixed text and may
    // continue after it.
    if (reply.statusCode == 200 && msg.rfind(kValidText, 0) == 0) return {true, msg};
    if (reply.statusCode == 200 && msg.rfind(kInvalidText, 0) == 0) return {false, msg};
    // Any other status, or a 200 whose msg matches neither text, throws. Without a msg, only the
    // first 500 characters of the content are quoted.
    throw AnafReplyError("(" + std::string(kOperation) +
                             ") StatusCode=" + std::to_string(reply.statusCode) + ", " +
                             (msg.empty() ? "content=" + reply.content.substr(0, 500) : msg),
                         reply);
}
