/*
 * Gives each test its own PostgreSQL database copied from a template on a sandbox server, with
 * small query helpers over one connection to it. The server comes from PGHOST/PGPORT or else the
 * sandbox's env file, and every connection uses user qor with the password from
 * databasePassword(). The constructor creates the copy through the postgres maintenance database,
 * then opens connection_, which exec, rows, scalar and runFile share. The destructor closes that
 * connection and drops the database.
 */
#include "support/test_database.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// Answers the value after "KEY=" on the first line that starts with it; empty when no line does.
std::string readEnvLine(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

platform::pg::ConnectionSettings settingsFor(const std::string& database) {
    const SandboxAddress a = sandboxAddress();
    platform::pg::ConnectionSettings s;
    s.host = a.host;
    s.port = a.port;
    s.database = database;
    s.user = "qor";
    s.password = databasePassword();
    s.applicationName = "tarvelo-tests";
    return s;
}

// The pid keeps processes apart, and the atomic counter keeps calls within one process apart even
// with equal clock readings. The clock part is cut to its last 9 digits.
std::string uniqueName(const char* prefix) {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count() % 1000000000;
    return std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(stamp) +
           "_" + std::to_string(counter++);
}

}  // namespace

SandboxAddress sandboxAddress() {
    SandboxAddress a;
    if (const char* host = std::getenv("PGHOST"); host && *host) {
        a.host = host;
        const char* port = std::getenv("PGPORT");
        // A set PGHOST wins outright; port 5432 is used when PGPORT is unset.
        a.port = port ? std::atoi(port) : 5432;
        return a;
    }
    std::ifstream in(std::string(TARVELO_TEST_PG_DIR) + "/env");
    std::stringstream text;
    text << in.rdbuf();
    a.host = readEnvLine(text.str(), "PGHOST");
    // atoi gives 0 for a missing or non-numeric value, so a missing file or key ends in the throw
    // below.
    a.port = std::atoi(readEnvLine(text.str(), "PGPORT").c_str());
    if (a.host.empty() || a.port == 0)
        throw std::runtime_error(
            "No test PostgreSQL: run the tests with ctest (its fixture starts tools/pg-sandbox) or "
            "set PGHOST/PGPORT");
    return a;
}

std::string databasePassword() {
    const char* p = std::getenv("TARVELO_DB_PASSWORD");
    // An empty variable counts as unset.
    return p && *p ? p : "qor-tarvelo";
}

TestDatabase::TestDatabase(Kind kind, bool withDemoData) {
    const std::string tmpl = kind == Kind::Erp ? "qor1" : "qor_gen";
    name_ = uniqueName(kind == Kind::Erp ? "t_erp" : "t_gen");
    {
        // Connect to the maintenance database: a template may have no other session.
        platform::pg::Connection admin;
        // A template cannot be copied while another session is connected to it, so this runs from
        // the maintenance database.
        admin.settings() = settingsFor("postgres");
        // Another test may be copying the same template this very moment; retry briefly.
        for (int attempt = 0;; ++attempt) {
            try {
                admin.execScript("CREATE DATABASE " + name_ + " TEMPLATE " + tmpl + " OWNER qor");
                break;
            } catch (const platform::pg::Error& e) {
                // Only that sqlstate is retried, every 100 ms. Attempt 51 rethrows, which makes 52
                // tries and about 5.1 s of waiting.
                if (attempt > 50 || e.sqlstate() != "55006") throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    // The admin block has ended, so its session is closed before this connection opens.
    connection_ = std::make_unique<platform::pg::Connection>();
    connection_->settings() = settings();
    if (withDemoData)
        runFile(kind == Kind::Erp ? "erp/sql/demo_erp.sql" : "erp/sql/demo_central.sql");
}

TestDatabase::~TestDatabase() {
    // This object's own session closes first; WITH (FORCE) ends any other sessions still
    // connected.
    connection_.reset();
    try {
        platform::pg::Connection admin;
        admin.settings() = settingsFor("postgres");
        admin.execScript("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
        // A leftover test database is harmless: the sandbox is thrown away after the run.
    }
}

platform::pg::ConnectionSettings TestDatabase::settings() const { return settingsFor(name_); }

void TestDatabase::exec(const std::string& sql, const std::vector<platform::pg::Value>& params) {
    // Without parameters the SQL goes through execScript, so it may hold several statements; with
    // parameters it goes through execParams.
    if (params.empty())
        connection_->execScript(sql);
    else
        connection_->execParams(sql, params);
}

// Every cell comes back as text, and SQL NULL as the literal "<null>".
std::vector<std::vector<std::string>> TestDatabase::rows(
    const std::string& sql, const std::vector<platform::pg::Value>& params) {
    auto r = connection_->execParams(sql, params);
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        std::vector<std::string> row;
        for (int c = 0; c < PQnfields(r.get()); ++c)
            row.push_back(PQgetisnull(r.get(), i, c) ? "<null>" : PQgetvalue(r.get(), i, c));
        out.push_back(std::move(row));
    }
    return out;
}

std::string TestDatabase::scalar(const std::string& sql,
                                 const std::vector<platform::pg::Value>& params) {
    auto r = rows(sql, params);
    // Throws when the query gives no row or no column.
    if (r.empty() || r[0].empty()) throw std::runtime_error("no value from: " + sql);
    return r[0][0];
}

void TestDatabase::runFile(const std::string& path) {
    // Paths are relative to the source tree.
    std::ifstream in(std::string(TARVELO_SOURCE_DIR) + "/" + path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    connection_->execScript(text.str());
}

// Sets only host, port and database name; user and password are not exported.
void useAsCentralDatabase(const TestDatabase& central) {
    const auto s = central.settings();
    setenv("TARVELO_CENTRAL_DB_HOST", s.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(s.port).c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_NAME", s.database.c_str(), 1);
}

}  // namespace testsupport
