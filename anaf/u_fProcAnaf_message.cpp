#include "anaf/anaf_request.h"
#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"

namespace {

// The message XML is the database's: the application sends it as the stored function wrote it.
// An error of the function ends the operation before any request.
std::string messageXml(TdmCon& dm, const std::string& pIndexIncarcare, const std::string& pMesaj) {
    auto& generator = dm.o_gen_xml_efact_trimite_mesaj;
    generator.clearParams();
    generator.setParam("pindexincarcare", pIndexIncarcare);
    generator.setParam("pmesaj", pMesaj);
    generator.execute();
    return generator.result("pxmltrimitemesaj").asString();
}

anaf::RestRequest messageUpload(const std::string& base, const std::string& urlMod,
                                const std::string& cif, std::string xml) {
    return anaf::RestRequest::post(base, "/" + urlMod + "/FCTEL/rest/upload")
        .params({{"standard", "RASP"}, {"cif", cif}})
        .accept("application/xml")
        .body(std::move(xml), "application/xml");
}

}  // namespace

AnafReply TfProcAnaf::Upload_eFactTrimiteMesaj(const std::string& urlMod, const std::string& cif,
                                               const std::string& pIndexIncarcare,
                                               const std::string& pMesaj) {
    std::string xml = messageXml(dm_, pIndexIncarcare, pMesaj);
    return send(messageUpload(AnafCertBaseUrl, urlMod, cif, std::move(xml)).build());
}

AnafReply TfProcAnaf::Upload_eFactTrimiteMesajApi(const std::string& urlMod, const std::string& cif,
                                                  const std::string& pIndexIncarcare,
                                                  const std::string& pMesaj) {
    // The token first: an operator without access fails before the database is asked.
    const std::string token = eFactToken();
    std::string xml = messageXml(dm_, pIndexIncarcare, pMesaj);
    return send(messageUpload(AnafApiBaseUrl, urlMod, cif, std::move(xml)).bearer(token).build());
}
