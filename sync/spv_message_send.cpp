/*
 * Sends a message about an uploaded invoice to SPV and reports the result as an Outcome, not an
 * exception. Accepted messages are recorded in tarvelo.mesaje_trimise, and today's last send time
 * can be read back so the screen can ask before sending a second one. send normalises line breaks
 * first, then picks the API or certificate upload from glUseAnafAPI.
 */
#include "sync/spv_message_send.h"

#include <libpq-fe.h>

#include <exception>

#include "anaf/u_fProcAnaf.h"
#include "data/tarvelo_schema.h"
#include "data/u_dmCon.h"

namespace spv_message {

std::string withCrLf(const std::string& text) {
    std::string out;
    // Reserves one extra byte per 16 characters of input for the CRs that get inserted.
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // A CR followed by an LF is one break, so the LF is skipped. "a\r\nb" gives a single
            // CR LF, not two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

void record(TdmCon& dm, const std::string& indexIncarcare, const std::string& messageIndex) {
    dm.conQor.execParams(
        "INSERT INTO tarvelo.mesaje_trimise (index_incarcare, index_mesaj) VALUES ($1, $2)",
        {indexIncarcare, messageIndex});
}

}  // namespace

Outcome send(TdmCon& dm, TfProcAnaf& anaf, const std::string& indexIncarcare,
             const std::string& text) {
    Outcome outcome;
    // Any exception, whether from withCrLf, the upload or the answer handling, replaces summary
    // and lines in the catch below.
    try {
        const std::string mesaj = withCrLf(text);
        const AnafReply reply =
            dm.glUseAnafAPI
                ? anaf.Upload_eFactTrimiteMesajApi("prod", dm.glEuCuiNum, indexIncarcare, mesaj)
                : anaf.Upload_eFactTrimiteMesaj("prod", dm.glEuCuiNum, indexIncarcare, mesaj);
        if (reply.statusCode != 200) {
            outcome.summary = "Mesajul nu a fost trimis: ANAF a raspuns cu eroarea http " +
                              std::to_string(reply.statusCode) + ".";
            outcome.lines = {"Eroare http ANAF, StatusCode=" + std::to_string(reply.statusCode),
                             "Raspuns ANAF =" + reply.content};
            return outcome;
        }
        outcome.lines = {"Raspuns ANAF = " + reply.content};
        // ANAF's upload answer: an index when accepted, else the error it names
        TfProcAnaf::EfactAnswer answer;
        try {
            // An answer that cannot be read is treated as an error named "raspuns necunoscut".
            answer = TfProcAnaf::readEfactAnswer("Upload_eFactTrimiteMesaj", reply);
        } catch (const AnafReplyError&) {
            answer.errorMessage = "raspuns necunoscut";
        }
        // Acceptance needs both an upload index and no error message.
        if (answer.indexIncarcare.empty() || !answer.errorMessage.empty()) {
            outcome.summary = "Mesajul nu a fost primit de ANAF: " +
                              (answer.errorMessage.empty() ? std::string("raspuns necunoscut")
                                                           : answer.errorMessage);
            return outcome;
        }
        outcome.accepted = true;
        outcome.summary =
            "Mesajul a fost primit de ANAF, index incarcare " + answer.indexIncarcare + ".";
        try {
            // A failed insert only adds a line and accepted stays true, because ANAF already has
            // the message.
            record(dm, indexIncarcare, answer.indexIncarcare);
        } catch (const std::exception& e) {
            outcome.lines.push_back(std::string("Mesajul trimis nu a putut fi inregistrat: ") +
                                    e.what());
        }
    } catch (const std::exception& e) {
        outcome.summary = std::string("Mesajul nu a fost trimis: ") + e.what();
        outcome.lines = {std::string("Eroare = ") + e.what()};
    }
    return outcome;
}

std::string sentToday(TdmCon& dm, const std::string& indexIncarcare) {
    // Throws before the query when the database schema is older than kSentMessagesVersion.
    data::schema::require(dm.conQor, data::schema::kSentMessagesVersion);
    // max() over no matching rows still returns one row holding NULL, so row 0 exists. The cutoff
    // is midnight in Bucharest turned back into a timestamp.
    const auto result = dm.conQor.execParams(
        "SELECT to_char(max(trimis_la) AT TIME ZONE 'Europe/Bucharest', 'HH24:MI') FROM "
        "tarvelo.mesaje_trimise WHERE index_incarcare = $1 AND trimis_la >= (date_trunc('day', "
        "now() AT TIME ZONE 'Europe/Bucharest') AT TIME ZONE 'Europe/Bucharest')",
        {indexIncarcare});
    return PQgetisnull(result.get(), 0, 0) ? std::string() : PQgetvalue(result.get(), 0, 0);
}

std::string secondMessageQuestion(const std::string& time) {
    return "Ati trimis deja un mesaj pentru aceasta factura azi la " + time +
           ". Trimiteti inca unul?";
}

}  // namespace spv_message
