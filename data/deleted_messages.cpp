#include "data/deleted_messages.h"

#include <libpq-fe.h>

#include "platform/pg/connection.h"

namespace data::deleted_messages {

namespace {
constexpr const char* kUniqueViolation = "23505";
}

const std::string& moveStatement() {
    static const std::string sql =
        "WITH gone AS (DELETE FROM anaf_e_fact_msg_toate WHERE msg_data_creare = $1 AND msg_id = "
        "$2 RETURNING *) INSERT INTO tarvelo.mesaje_sterse (msg_data_creare, msg_id, rand) "
        "SELECT gone.msg_data_creare, gone.msg_id, to_jsonb(gone) FROM gone";
    return sql;
}

bool moveToDeleted(platform::pg::Connection& connection, const std::string& dataCreare,
                   const std::string& id) {
    const auto result = connection.execParams(moveStatement(), {dataCreare, id});
    return std::string(PQcmdTuples(result.get())) != "0";
}

Restored restore(platform::pg::Connection& connection, const std::string& id) {
    // The columns a row may be given: not the generated ones, which the table computes again.
    // Their names come from the catalog, quoted by the server.
    const auto columns = connection.execParams(
        "SELECT string_agg(quote_ident(attname), ', ' ORDER BY attnum), string_agg('r.' || "
        "quote_ident(attname), ', ' ORDER BY attnum) FROM pg_attribute WHERE "
        "attrelid = 'anaf_e_fact_msg_toate'::regclass AND attnum > 0 AND NOT attisdropped AND "
        "attgenerated = ''",
        {});
    const std::string list = PQgetvalue(columns.get(), 0, 0);
    const std::string values = PQgetvalue(columns.get(), 0, 1);
    // jsonb_populate_record reads each value back with its column's own type (the bytea from its
    // \x text); a column added to the table since the deletion stays empty.
    const std::string sql =
        "WITH back AS (DELETE FROM tarvelo.mesaje_sterse WHERE nr = (SELECT nr FROM "
        "tarvelo.mesaje_sterse WHERE msg_id = $1 ORDER BY sters_la DESC, nr DESC LIMIT 1) "
        "RETURNING rand) INSERT INTO anaf_e_fact_msg_toate (" +
        list + ") SELECT " + values +
        " FROM back, jsonb_populate_record(NULL::anaf_e_fact_msg_toate, back.rand) r";
    try {
        const auto result = connection.execParams(sql, {id});
        return std::string(PQcmdTuples(result.get())) == "0" ? Restored::NotDeleted
                                                             : Restored::Restored;
    } catch (const platform::pg::ConnectionError&) {
        throw;
    } catch (const platform::pg::Error& e) {
        if (e.sqlstate() == kUniqueViolation) return Restored::AlreadyListed;
        throw;
    }
}

}  // namespace data::deleted_messages
