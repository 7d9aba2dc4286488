#pragma once
// A message to SPV about an uploaded invoice, sent in the run's access mode, and what its outcome
// gives the send-message screen: a line a person reads, then ANAF's answer as it came. No
// widgets: the screen asks and shows.

#include <string>
#include <vector>

class TdmCon;
class TfProcAnaf;

namespace spv_message {

// The text as ANAF gets it: every line break (LF, CR LF or a lone CR) as CR LF.
std::string withCrLf(const std::string& text);

struct Outcome {
    // What happened, read from ANAF's answer: accepted with its upload index, or ANAF's error.
    std::string summary;
    // The answer as it came, never an exception:
    //   200:       "Raspuns ANAF = " + the answer
    //   other:     "Eroare http ANAF, StatusCode=" + the status, then "Raspuns ANAF =" + the answer
    //   a failure: "Eroare = " + its message
    std::vector<std::string> lines;
    bool accepted = false;
};

// Sends `text` about the upload `indexIncarcare` for the company glEuCuiNum to "prod", through
// the OAuth twin when glUseAnafAPI is set. An accepted message is recorded in
// tarvelo.mesaje_trimise.
Outcome send(TdmCon& dm, TfProcAnaf& anaf, const std::string& indexIncarcare,
             const std::string& text);

// The time ("10:42", Bucharest) of the last message accepted today about `indexIncarcare`;
// empty when none. Raises SchemaTooOld on a database without the table.
std::string sentToday(TdmCon& dm, const std::string& indexIncarcare);

// The question asked before a second message the same day.
std::string secondMessageQuestion(const std::string& time);

}  // namespace spv_message
