/*
 * Holds one libpq connection that opens lazily from its settings and turns failed results into
 * Error, or into ConnectionError when the link is down. Statement methods go through native(),
 * which connects when needed. execParams and execPrepared lay out their parameters with fill() and
 * pass each result through checked(). A failure that leaves the connection down disconnects it, so
 * the next statement reconnects. disconnect also clears prepared_, whose names exist only in the
 * session that prepared them.
 */
#include "platform/pg/connection.h"

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform::pg {
namespace {

// Type OIDs of the parameter kinds we send.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt4Oid = 23, kTextOid = 25,
              kFloat8Oid = 701, kDateOid = 1082, kTimestampOid = 1114;

// Strips the newlines and spaces that libpq leaves at the end of its messages; a null message
// gives an empty string.
std::string trimmed(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Prefers the server's primary message. Without one it uses the whole message of the result, or of
// the connection when there is no result, and falls back to the connection's message when that is
// empty. A missing SQLSTATE or detail becomes an empty string.
Error errorFromResult(const PGresult* r, PGconn* conn) {
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL);
    std::string message =
        primary ? primary : trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
    if (message.empty()) message = trimmed(PQerrorMessage(conn));
    return Error(message, state ? state : "", detail ? detail : "");
}

// Parallel arrays indexed by parameter position, in the layout PQexecParams and PQexecPrepared
// take. texts owns the strings that values points into, so the buffers must live until the call
// returns.
struct ParamBuffers {
    std::vector<Oid> types;
    std::vector<std::string> texts;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

void fill(ParamBuffers& b, const std::vector<Value>& params) {
    const size_t n = params.size();
    // Every slot is sized before the loop, so texts never reallocates and the c_str pointers taken
    // below stay valid. A null parameter keeps type 0 and a null value, so the server infers its
    // type and receives SQL NULL.
    b.types.assign(n, 0);
    b.texts.assign(n, {});
    b.values.assign(n, nullptr);
    b.lengths.assign(n, 0);
    b.formats.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const Value& v = params[i];
        const auto& raw = v.raw();
        if (v.isNull()) continue;
        // Bytes go in binary format, pointing into the caller's vector, so params must also
        // outlive the call.
        if (auto bytes = std::get_if<Bytes>(&raw)) {
            b.types[i] = kByteaOid;
            b.formats[i] = 1;
            b.values[i] = reinterpret_cast<const char*>(bytes->data());
            b.lengths[i] = static_cast<int>(bytes->size());
            // An empty vector may have a null data(), and a null value pointer means NULL to
            // libpq, so a pointer to an empty string is sent with length 0.
            if (bytes->empty()) b.values[i] = "";
            continue;
        }
        if (std::holds_alternative<std::string>(raw)) b.types[i] = kTextOid;
        // int4 where it fits: it widens to bigint implicitly, while int8 never narrows to an
        // integer parameter of a function.
        else if (auto n = std::get_if<std::int64_t>(&raw))
            b.types[i] = (*n >= INT32_MIN && *n <= INT32_MAX) ? kInt4Oid : kInt8Oid;
        else if (std::holds_alternative<bool>(raw))
            b.types[i] = kBoolOid;
        else if (std::holds_alternative<double>(raw))
            b.types[i] = kFloat8Oid;
        else if (std::holds_alternative<Date>(raw))
            b.types[i] = kDateOid;
        else if (std::holds_alternative<Timestamp>(raw))
            b.types[i] = kTimestampOid;
        // All other kinds are sent as text, and a bool becomes t or f. For example, 5 goes as int4
        // text "5" and 3000000000 as int8.
        b.texts[i] = std::holds_alternative<bool>(raw) ? (v.asBool() ? "t" : "f") : v.asString();
        b.values[i] = b.texts[i].c_str();
        b.lengths[i] = static_cast<int>(b.texts[i].size());
    }
}

}  // namespace

void ResultDeleter::operator()(pg_result* r) const { PQclear(r); }

Connection::Connection() = default;
Connection::~Connection() { disconnect(); }

bool Connection::isConnected() const {
    return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

// Returns at once when the handle is healthy; otherwise disconnect() drops a broken handle first.
// The hook runs before any setting is read, so its changes apply to this attempt.
void Connection::connect() {
    if (isConnected()) return;
    disconnect();
    if (beforeConnect_) beforeConnect_(*this);
    const std::string port = std::to_string(settings_.port);
    const std::string timeout = std::to_string(settings_.connectTimeoutSeconds);
    // PGSSLMODE from the environment wins over the built-in "prefer", as libpq users expect.
    const char* envSsl = std::getenv("PGSSLMODE");
    const std::string sslMode = envSsl && *envSsl ? envSsl : settings_.sslMode;
    std::vector<const char*> keys{"host",
                                  "port",
                                  "dbname",
                                  "user",
                                  "sslmode",
                                  "connect_timeout",
                                  "client_encoding",
                                  "application_name"};
    std::vector<const char*> values{settings_.host.c_str(),
                                    port.c_str(),
                                    settings_.database.c_str(),
                                    settings_.user.c_str(),
                                    sslMode.c_str(),
                                    timeout.c_str(),
                                    "UTF8",
                                    settings_.applicationName.c_str()};
    // An empty password lets libpq fall back to PGPASSWORD or ~/.pgpass.
    if (!settings_.password.empty()) {
        keys.push_back("password");
        values.push_back(settings_.password.c_str());
    }
    // libpq reads both arrays up to the null key; expand_dbname 0 keeps dbname from being parsed
    // as a connection string.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    // A failed attempt still returns a handle that must be freed, so the message is copied before
    // PQfinish.
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string message = trimmed(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        throw ConnectionError(
            message.empty() ? "could not connect to the database server" : message, "08001");
    }
    // Server notices are not errors; they must not reach a program's standard error.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

void Connection::disconnect() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
}

pg_conn* Connection::native() {
    connect();
    return conn_;
}

// Takes ownership at once so the result is freed on every path, and treats a null result as fatal.
// Only command-ok and tuples-ok pass.
ResultPtr Connection::checked(PGconn* c, PGresult* result) {
    ResultPtr r(result);
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        Error e = errorFromResult(r.get(), c);
        if (PQstatus(c) != CONNECTION_OK) {
            disconnect();  // the next statement reconnects
            throw ConnectionError(e.what(), e.sqlstate(), e.detail());
        }
        throw e;
    }
    return r;
}

// With no parameters the arrays are passed as null. The trailing 0 asks for results in text
// format.
ResultPtr Connection::execParams(const std::string& sql, const std::vector<Value>& params) {
    PGconn* c = native();
    ParamBuffers b;
    fill(b, params);
    return checked(c, PQexecParams(c, sql.c_str(), static_cast<int>(params.size()),
                                   params.empty() ? nullptr : b.types.data(),
                                   params.empty() ? nullptr : b.values.data(),
                                   params.empty() ? nullptr : b.lengths.data(),
                                   params.empty() ? nullptr : b.formats.data(), 0));
}

ResultPtr Connection::execPrepared(const std::string& sql, const std::vector<Value>& params) {
    PGconn* c = native();
    ParamBuffers b;
    fill(b, params);
    // A null parameter has no type of its own, so the same text can need several statements.
    std::string key = sql;
    // For example, SELECT $1 with a text value gets the key SELECT $1, separator, 25, but with a
    // NULL it ends in 0, so the two get separate statements.
    for (const Oid type : b.types) key += '\x1f' + std::to_string(type);
    const int n = static_cast<int>(params.size());
    auto run = [&](bool again) {
        auto found = prepared_.find(key);
        if (again || found == prepared_.end()) {
            // The counter survives disconnect, so a retry never reuses a name the server may still
            // hold.
            const std::string name = "tarvelo_" + std::to_string(++preparedCount_);
            checked(c, PQprepare(c, name.c_str(), sql.c_str(), n, n ? b.types.data() : nullptr));
            found = prepared_.insert_or_assign(key, name).first;
        }
        return checked(
            c, PQexecPrepared(c, found->second.c_str(), n, n ? b.values.data() : nullptr,
                              n ? b.lengths.data() : nullptr, n ? b.formats.data() : nullptr, 0));
    };
    try {
        return run(false);
    } catch (const ConnectionError&) {
        throw;
    } catch (const Error& e) {
        // Gone (a pooler or DISCARD ALL dropped it) or stale (a table it reads changed its
        // columns): prepared again under a new name, once.
        const bool gone = e.sqlstate() == "26000";
        const bool stale = std::strstr(e.what(), "cached plan must not change result type");
        if (!gone && !stale) throw;
        try {
            return run(true);
        } catch (const ConnectionError&) {
            throw;
        } catch (const Error&) {
            // If the retry fails with another server error, the first error is the one raised.
            throw e;
        }
    }
}

// PQexec runs every statement in the text and returns the last result. An empty or comment-only
// script gives the empty-query status, which is accepted here.
void Connection::execScript(const std::string& sql) {
    PGconn* c = native();
    ResultPtr r(PQexec(c, sql.c_str()));
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
        Error e = errorFromResult(r.get(), c);
        if (PQstatus(c) != CONNECTION_OK) {
            disconnect();
            throw ConnectionError(e.what(), e.sqlstate(), e.detail());
        }
        throw e;
    }
}

}  // namespace platform::pg
