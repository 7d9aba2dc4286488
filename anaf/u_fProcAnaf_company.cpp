// ANAF's public taxpayer information: the query is sent as built and the answer handed back.
#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"

std::string TfProcAnaf::infAnafBody(const std::string& pCui, platform::pg::Date pDataDoc) {
    // The tax id stands bare, as a JSON number; the date is a JSON string.
    return "[{\"cui\":" + pCui + ", \"data\":\"" + platform::pg::formatDate(pDataDoc) + "\"}]";
}

AnafReply TfProcAnaf::GetInfAnaf(const std::string& pCui, platform::pg::Date pDataDoc) {
    if (pCui.size() > 10) throw AnafError("cod fiscal mai mare de 10 cifre " + pCui);
    platform::http::Request request;
    request.method = "POST";
    request.url = dm_.glUrlAnafContribuabili;
    request.body = infAnafBody(pCui, pDataDoc);
    request.hasBody = true;
    request.headers.emplace_back("Content-Type", "application/json");
    return send(std::move(request));
}

void TfProcAnaf::GetInfDocAnaf(const std::string& /*pCui*/, platform::pg::Date /*pDataDoc*/,
                               AnafReply& reply) {
    reply.statusText.clear();
    reply.content.clear();
}
