// An upload or status answer of e-Factura, any bytes, read for its values. An answer that is not
// XML raises AnafReplyError; anything else escaping, or a crash, is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "anaf/u_fProcAnaf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        TfProcAnaf::readEfactAnswer(
            "GetStare_eFact",
            AnafReply{200, "OK", std::string(reinterpret_cast<const char*>(data), size),
                      "application/xml"});
    } catch (const AnafReplyError&) {
    }
    return 0;
}
