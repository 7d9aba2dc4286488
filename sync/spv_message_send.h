#pragma once
// A message to SPV about an uploaded invoice, sent in the run's access mode, and the lines its
// outcome gives the send-message screen's answer log. No widgets: the screen asks and shows.

#include <string>
#include <vector>

class TdmCon;
class TfProcAnaf;

namespace spv_message {

// The text as ANAF gets it: every line break (LF, CR LF or a lone CR) as CR LF.
std::string withCrLf(const std::string& text);

// Sends `text` about the upload `indexIncarcare` for the company glEuCuiNum to "prod", through
// the OAuth twin when glUseAnafAPI is set. Every outcome is lines, never an exception:
//   200:       "Raspuns ANAF = " + the answer
//   other:     "Eroare http ANAF, StatusCode=" + the status, then "Raspuns ANAF =" + the answer
//   a failure: "Eroare = " + its message
std::vector<std::string> send(TdmCon& dm, TfProcAnaf& anaf, const std::string& indexIncarcare,
                              const std::string& text);

}  // namespace spv_message
