#include "sync/spv_message_send.h"

#include <exception>

#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"

namespace spv_message {

std::string withCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> send(TdmCon& dm, TfProcAnaf& anaf, const std::string& indexIncarcare,
                              const std::string& text) {
    try {
        const std::string mesaj = withCrLf(text);
        const AnafReply reply =
            dm.glUseAnafAPI
                ? anaf.Upload_eFactTrimiteMesajApi("prod", dm.glEuCuiNum, indexIncarcare, mesaj)
                : anaf.Upload_eFactTrimiteMesaj("prod", dm.glEuCuiNum, indexIncarcare, mesaj);
        if (reply.statusCode == 200) return {"Raspuns ANAF = " + reply.content};
        return {"Eroare http ANAF, StatusCode=" + std::to_string(reply.statusCode),
                "Raspuns ANAF =" + reply.content};
    } catch (const std::exception& e) {
        return {std::string("Eroare = ") + e.what()};
    }
}

}  // namespace spv_message
