#pragma once
// The stored SPV messages of one side of the trade in a period, as the message viewer lists
// them. No widgets: the viewer asks and shows.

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

}  // namespace spv_message_view
