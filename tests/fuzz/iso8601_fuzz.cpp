// A date-time from a time service, any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "anaf/u_fProcAnaf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parseIso8601(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
