// An e-Transport list answer, any bytes, turned into rows. A refused answer raises AnafError;
// anything else escaping, or a crash, is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "anaf/u_fProcAnaf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::memtable::MemTable ds({{"mesaje", 0}});
    try {
        TfProcAnaf::ListaMesajeToDs_eTransp(std::string(reinterpret_cast<const char*>(data), size),
                                            ds);
    } catch (const AnafError&) {
    }
    return 0;
}
