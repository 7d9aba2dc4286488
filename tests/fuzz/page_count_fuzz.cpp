// A page of the paged list, any bytes, read for its page count. A refused page raises
// std::runtime_error; anything else escaping, or a crash, is a fault.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "sync/spv_retrieval_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        retrieval::pageCountOf(std::string(reinterpret_cast<const char*>(data), size),
                               "GetListaMesajeCuPag");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
