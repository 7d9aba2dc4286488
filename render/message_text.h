#pragma once
// What a person reads of a stored SPV message, from its XML: the message viewer shows it under
// its list and names the invoice in the send-message screen's heading.

#include <functional>
#include <string>

namespace render {

// How the desk writes an invoice's date (given yyyy-mm-dd) and amount (given as the XML writes
// it); unset: as the XML has them.
struct DeskFormats {
    std::function<std::string(const std::string&)> date;
    std::function<std::string(const std::string&)> amount;
};

// For an error report ANAF's error texts, one a line; for an invoice or credit note its
// supplier, buyer, number, date and amount; for a message between buyer and seller its text.
// Empty when the XML says nothing readable.
std::string readableText(const std::string& msgTip, const std::string& xml,
                         const DeskFormats& formats = {});

// An invoice named in one line from its XML: "number din date, partner, amount currency", the
// partner being the buyer of an invoice the company sent ("FACTURA TRIMISA") and the supplier
// of any other; empty when the XML is no invoice.
std::string invoiceHeading(const std::string& msgTip, const std::string& xml,
                           const DeskFormats& formats = {});

}  // namespace render
