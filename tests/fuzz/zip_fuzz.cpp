// A message archive, any bytes: opened, and every entry it lists read as text. A refused archive
// or entry raises platform::zip::Error; anything else escaping, or a crash, is a fault. The bound
// on an entry is small here so that a bomb is refused quickly instead of slowing the search.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const platform::zip::Archive archive(std::span(data, size), 1024 * 1024);
        for (const auto& name : archive.entryNames()) {
            try {
                archive.readText(name);
            } catch (const platform::zip::Error&) {
            }
        }
    } catch (const platform::zip::Error&) {
    }
    return 0;
}
