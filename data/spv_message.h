#pragma once
// One SPV message as its list entry names it, and its archive once downloaded: what a download
// asks for and what the stores write.

#include <string>

struct SpvMessage {
    std::string id;        // "id": msg_id, the key of the download
    std::string index;     // "id_solicitare": msg_index_incarcare; names the archive's entries
    std::string cif;       // "cif": msg_cif
    std::string details;   // "detalii": msg_detalii
    std::string type;      // "tip": msg_tip
    std::string creation;  // "data_creare": msg_data_creare, YYYYMMDDHH24MI
};

// A message archive as SPV served it, with the two entries read from it as UTF-8 text.
struct SpvArchive {
    std::string zip;        // the archive's bytes, stored unchanged
    std::string xml;        // index + ".xml": the message, for an invoice message the invoice
    std::string signature;  // "semnatura_" + index + ".xml"; empty where it is not read
};
