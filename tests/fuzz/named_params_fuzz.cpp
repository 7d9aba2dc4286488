// A statement text, any bytes, with its :name parameters numbered.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pg/named_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::pg::parseNamedParameters(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
