// A list answer of SPV, any bytes, turned into rows of the retrieval's table. A refused answer
// raises AnafError; anything else escaping, or a crash, is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "anaf/u_fProcAnaf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::memtable::MemTable ds({{"data_creare", 50},
                                     {"cif", 50},
                                     {"id_solicitare", 50},
                                     {"detalii", 1000},
                                     {"tip", 50},
                                     {"id", 50}});
    try {
        TfProcAnaf::ListaMesajeToDs(std::string(reinterpret_cast<const char*>(data), size), "Toate",
                                    ds);
    } catch (const AnafError&) {
    }
    return 0;
}
