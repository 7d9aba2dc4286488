/*
 * SQL texts and one parameter helper for the SPV message viewer, which runs the queries itself.
 * kSqlList takes a date range and three message types and lists the matching messages with ANAF's
 * seal. setSide fills those three types from the side the viewer shows. kSqlRow then reads one
 * listed message's large columns by its key.
 */
#include "sync/spv_message_view.h"

#include "platform/pg/query.h"

namespace spv_message_view {

const char* const kSqlList = R"SQL(
SELECT v.*, tarvelo.sigiliu_anaf(v.msg_data_creare, v.msg_id) AS sigiliu_anaf
  FROM view_anaf_e_fact_msg_toate v
 WHERE to_timestamp(msg_data_creare, 'YYYYMMDDHH24MI')::date BETWEEN :pDataIncep AND :pDataSfarsit
   AND msg_tip IN (:pMsgTip1, :pMsgTip2, :pMsgTip3)
 ORDER BY msg_data_creare DESC, msg_id DESC)SQL";

const char* const kSqlRow =
    "SELECT msg_data_creare, msg_id, msg_factura_xml, msg_zip FROM anaf_e_fact_msg_toate"
    " WHERE msg_data_creare = :msg_data_creare AND msg_id = :msg_id";

// Only the three type parameters are set here. The caller still binds :pDataIncep and
// :pDataSfarsit before opening the list.
void setSide(platform::pg::Query& list, const std::string& msgClFurn) {
    if (msgClFurn == "Furn") {
        list.setParam("pMsgTip1", "FACTURA PRIMITA");
        list.setParam("pMsgTip2", "MESAJ CUMPARATOR TRANSMIS");
        list.setParam("pMsgTip3", "");
    } else if (msgClFurn == "Cl") {
        list.setParam("pMsgTip1", "FACTURA TRIMISA");
        list.setParam("pMsgTip2", "ERORI FACTURA");
        list.setParam("pMsgTip3", "MESAJ CUMPARATOR PRIMIT");
    }
}

}  // namespace spv_message_view
