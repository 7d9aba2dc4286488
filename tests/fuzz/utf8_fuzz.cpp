// The text of an archive entry, any bytes, made valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::zip::validUtf8(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
