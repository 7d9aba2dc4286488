// The answer time of an e-Transport answer ("dateResponse"), any bytes, read by DateResposeToDate.
// A time that does not read raises AnafError; anything else escaping, or a crash, is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "anaf/u_fProcAnaf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        TfProcAnaf::DateResposeToDate(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const AnafError&) {
    }
    return 0;
}
