/*
 * Writes a downloaded SPV message into the ERP's tables. storeMesajFurn and storeMesajToate each
 * insert one row with named parameters through insertRow, which returns a database refusal as an
 * InsertRefusal and rethrows a lost connection. After its own insert succeeds, storeMesajToate
 * also runs the ERP's o_anaf_e_fact_msg_ins through storeMesaj and ignores any failure there other
 * than a lost connection.
 */
#include "data/spv_message_store.h"

#include <initializer_list>
#include <utility>

#include "data/u_dmCon.h"

namespace data {
namespace {

const char* const kSqlInsMesajFurn = R"SQL(
INSERT INTO anaf_e_fact_furn_msg (msg_data_creare, msg_id, msg_cif, msg_index_incarcare,
                                  msg_detalii, msg_tip, msg_xml, msg_zip)
VALUES (:msg_data_creare, :msg_id, :msg_cif, :msg_index_incarcare, :msg_detalii, :msg_tip,
        :msg_xml, :msg_zip))SQL";

const char* const kSqlInsMesajToate = R"SQL(
INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_cif, msg_index_incarcare,
                                   msg_detalii, msg_tip, msg_factura_xml, msg_semnatura_xml,
                                   msg_zip)
VALUES (:msg_data_creare, :msg_id, :msg_cif, :msg_index_incarcare, :msg_detalii, :msg_tip,
        :msg_factura_xml, :msg_semnatura_xml, :msg_zip))SQL";

// PostgreSQL's SQLSTATE for a unique violation. It lets the caller tell a message that is already
// stored from any other refusal.
constexpr const char* kUniqueViolation = "23505";

using Values = std::initializer_list<std::pair<const char*, platform::pg::Value>>;

template <class Statement>
void setParams(Statement& statement, Values values) {
    for (const auto& [name, value] : values) statement.setParam(name, value);
}

// The archive is bound as bytes, not as text, so a ZIP holding zero bytes or invalid UTF-8 goes
// through unchanged.
platform::pg::Bytes bytesOf(const std::string& zip) { return {zip.begin(), zip.end()}; }

// Inserts one row: the list fields both tables share, then the table's own columns. A database
// that cannot be reached (or is lost during the insert) is raised; a row the database refuses
// comes back as its error text.
InsertRefusal insertRow(TdmCon& dm, const char* sql, const SpvMessage& m, Values own) {
    // The shared fields are bound first, then the table's own columns. ConnectionError is caught
    // first so the broader handlers below do not turn it into a refusal. Any other exception
    // becomes a refusal, flagged as a duplicate only for SQLSTATE 23505. An empty result means the
    // row was inserted.
    platform::pg::Query insert(dm.conQor, sql);
    insert.setPrepared(true);  // one per downloaded message
    setParams(insert, {{"msg_data_creare", m.creation},
                       {"msg_id", m.id},
                       {"msg_cif", m.cif},
                       {"msg_index_incarcare", m.index},
                       {"msg_detalii", m.details},
                       {"msg_tip", m.type}});
    setParams(insert, own);
    dm.conQor.connect();
    try {
        insert.execute();
    } catch (const platform::pg::ConnectionError&) {
        throw;
    } catch (const platform::pg::Error& e) {
        return {e.what(), e.sqlstate() == kUniqueViolation};
    } catch (const std::exception& e) {
        return {e.what(), false};
    }
    return {};
}

}  // namespace

void storeMesaj(TdmCon& dm, const SpvMessage& m, const SpvArchive& a) {
    auto& f = dm.o_anaf_e_fact_msg_ins;
    // The parameters are cleared first so that nothing bound by an earlier message is left on this
    // shared query. The signature is passed even when empty.
    f.clearParams();
    setParams(f, {{"pidmesaj", m.id},
                  {"pindexincarcare", m.index},
                  {"pmesaj", a.xml},
                  {"pmesajdetalii", m.details},
                  {"pmesajtip", m.type},
                  {"pmesajsemnatura", a.signature},
                  {"pmesajdata", m.creation},
                  {"pmesajzip", bytesOf(a.zip)}});
    f.execute();
}

InsertRefusal storeMesajFurn(TdmCon& dm, const SpvMessage& message, const SpvArchive& archive) {
    return insertRow(dm, kSqlInsMesajFurn, message,
                     {{"msg_xml", archive.xml}, {"msg_zip", bytesOf(archive.zip)}});
}

// storeMesaj runs only after the row is in. When the insert is refused, its text is returned and
// storeMesaj is not called.
InsertRefusal storeMesajToate(TdmCon& dm, const SpvMessage& message, const SpvArchive& archive) {
    InsertRefusal refused = insertRow(dm, kSqlInsMesajToate, message,
                                      {{"msg_factura_xml", archive.xml},
                                       {"msg_semnatura_xml", archive.signature},
                                       {"msg_zip", bytesOf(archive.zip)}});
    if (!refused.text.empty()) return refused;
    try {
        storeMesaj(dm, message, archive);
    } catch (const platform::pg::ConnectionError&) {
        throw;  // the run cannot go on without its database
    } catch (const std::exception&) {
        // the stored row already marks the message as fetched; this call is secondary
    }
    return {};
}

}  // namespace data
