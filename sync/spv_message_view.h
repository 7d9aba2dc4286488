#pragma once
// The stored SPV messages of one side of the trade in a period, as the message viewer lists
// them. No widgets: the viewer asks and shows.

#include <functional>
#include <string>

namespace platform::pg {
class Query;
}

namespace spv_message_view {

// Every column of view_anaf_e_fact_msg_toate, and ANAF's seal as `sigiliu_anaf`, for the messages
// created between :pDataIncep and :pDataSfarsit (days, both whole) whose type is :pMsgTip1,
// :pMsgTip2 or :pMsgTip3; newest first.
extern const char* const kSqlList;
// The large columns of one message, by its key: :msg_data_creare, :msg_id.
extern const char* const kSqlRow;

// The company as buyer ("Furn": received invoices and the messages it sent about them) or as
// seller ("Cl": sent invoices, their error reports and the buyers' messages). Sets the three
// type parameters for those two sides, compared exactly; any other side leaves them as they
// were.
void setSide(platform::pg::Query& list, const std::string& msgClFurn);

// How the desk writes an invoice's date (given yyyy-mm-dd) and amount (given as the XML writes
// it); unset: as the XML has them.
struct DeskFormats {
    std::function<std::string(const std::string&)> date;
    std::function<std::string(const std::string&)> amount;
};

// What a person reads of a stored message, from its XML: for an error report ANAF's error texts,
// one a line; for an invoice or credit note its supplier, buyer, number, date and amount; for a
// message between buyer and seller its text. Empty when the XML says nothing readable.
std::string readableText(const std::string& msgTip, const std::string& xml,
                         const DeskFormats& formats = {});

// An invoice named in one line from its XML: "number din date, partner, amount currency", the
// partner being the buyer of an invoice the company sent ("FACTURA TRIMISA") and the supplier
// of any other; empty when the XML is no invoice.
std::string invoiceHeading(const std::string& msgTip, const std::string& xml,
                           const DeskFormats& formats = {});

}  // namespace spv_message_view
