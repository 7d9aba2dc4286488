// The database layer against a real PostgreSQL: typed parameters, results, write-back by key,
// stored-function calls, errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include "platform/pg/background_query.h"
#include "platform/pg/query.h"
#include "support/test_database.h"
#include "support/test_helpers.h"

using namespace platform::pg;
using testsupport::TestDatabase;

namespace {

// Every test starts on a fresh database holding t_items, whose key is the pair (d, k) and whose
// note column has a default. This lets the tests check write-back by key and defaults filled in by
// the server.
class PgQuery : public ::testing::Test {
  protected:
    void SetUp() override {
        db.exec(
            "CREATE TABLE t_items (d date NOT NULL, k text NOT NULL, n integer, v numeric,"
            " b bytea, ts timestamp, flag boolean, note text DEFAULT 'implicit',"
            " PRIMARY KEY (d, k))");
        // conn receives its settings only here, and every Query is built inside a test, after
        // SetUp.
        conn.settings() = db.settings();
    }
    TestDatabase db;
    Connection conn;
};

}  // namespace

// Sends one parameter of each kind. i_type reading "integer" and :d + 1 working on a date show the
// values are sent with their types, not as untyped text. For example, 2024-02-29 plus one day
// gives 2024-03-01. The byte array holds 0 to 255, zero included.
TEST_F(PgQuery, EveryParameterKindReachesTheServerAsItselfAndReadsBackTyped) {
    Bytes allBytes;
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<unsigned char>(i));
    Query q(conn,
            "SELECT :t AS t, :i AS i, :b AS b, :d AS d, :ts AS ts, :bytes AS bytes, :n AS n,"
            " :f AS f, pg_typeof(:i)::text AS i_type, :d + 1 AS next_day");
    q.setParam("t", std::string("șir cu diacritice ăîâ"));
    q.setParam("i", 42);
    q.setParam("b", true);
    q.setParam("d", makeDate(2024, 2, 29));
    q.setParam("ts", makeTimestamp(2024, 3, 1, 23, 59, 0));
    q.setParam("bytes", allBytes);
    q.setParam("n", Value());
    q.setParam("f", 12.25);
    q.open();
    ASSERT_EQ(q.rowCount(), 1);
    EXPECT_EQ(q.field("t").asString(), "șir cu diacritice ăîâ");
    EXPECT_EQ(q.field("i").asInt(), 42);
    EXPECT_TRUE(q.field("b").asBool());
    EXPECT_EQ(*q.field("d").asDate(), makeDate(2024, 2, 29));
    EXPECT_EQ(*q.field("next_day").asDate(), makeDate(2024, 3, 1));
    EXPECT_EQ(*q.field("ts").asTimestamp(), makeTimestamp(2024, 3, 1, 23, 59, 0));
    EXPECT_EQ(q.field("bytes").asBytes(), allBytes);
    EXPECT_TRUE(q.field("n").isNull());
    EXPECT_DOUBLE_EQ(q.field("f").asDouble(), 12.25);
    EXPECT_EQ(q.field("i_type").asString(), "integer");
    // Unknown parameter and column names are rejected with std::invalid_argument instead of being
    // ignored.
    EXPECT_THROW(q.setParam("unknown", 1), std::invalid_argument);
    EXPECT_THROW(q.field("missing"), std::invalid_argument);
}

// The key and note come back byte for byte and the table still exists afterwards. So quotes,
// comments, :name, :: casts and $1 inside values are not read as statement text.
TEST_F(PgQuery, ValuesThatLookLikeSqlAreDataNeverStatementText) {
    Query ins(conn, "INSERT INTO t_items (d, k, note) VALUES (:d, :k, :note)");
    ins.setParam("d", makeDate(2024, 1, 1));
    ins.setParam("k", std::string("x'); DROP TABLE t_items; --"));
    ins.setParam("note", std::string(":k ::text $1"));
    EXPECT_EQ(ins.execute(), 1);
    EXPECT_EQ(db.scalar("SELECT k || '|' || note FROM t_items"),
              "x'); DROP TABLE t_items; --|:k ::text $1");
}

// setUpdateTable names the table and its key columns. Append, edit, post and delete then write the
// current row back by (d, k), while the computed column upper(k) is only read.
TEST_F(PgQuery, AppendEditPostAndDeleteAreWrittenBackByKey) {
    Query q(conn,
            "SELECT t.*, upper(t.k) AS computed FROM t_items t WHERE t.d >= :from ORDER BY k");
    q.setUpdateTable("t_items", {"d", "k"});
    q.setParam("from", makeDate(2000, 1, 1));
    q.open();
    EXPECT_TRUE(q.isEmpty());

    q.append();
    q.setField("d", makeDate(2024, 5, 6));
    q.setField("k", std::string("a"));
    q.setField("b", Bytes{0, 1, 2});
    q.post();
    // a column not set keeps the table's default, read back from the server
    EXPECT_EQ(q.field("note").asString(), "implicit");
    q.append();
    q.setField("d", makeDate(2024, 5, 6));
    q.setField("k", std::string("b"));
    q.setField("n", 7);
    q.post();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t_items"), "2");
    EXPECT_EQ(db.scalar("SELECT encode(b, 'hex') FROM t_items WHERE k = 'a'"), "000102");

    // Rows are ordered by k, so row 0 is a, and only the row with key a changes.
    q.setRecNo(0);
    q.edit();
    q.setField("n", 99);
    q.post();
    EXPECT_EQ(db.scalar("SELECT n FROM t_items WHERE k = 'a'"), "99");
    EXPECT_EQ(db.scalar("SELECT n FROM t_items WHERE k = 'b'"), "7");

    // updateRow writes the named column of row 1, key b, to the table.
    q.updateRow(1, {{"note", Value(std::string("edited"))}});
    EXPECT_EQ(db.scalar("SELECT note FROM t_items WHERE k = 'b'"), "edited");

    // Deleting row 0 removes a from both the table and the result.
    q.deleteRow(0);
    EXPECT_EQ(db.scalar("SELECT string_agg(k, ',') FROM t_items"), "b");
    EXPECT_EQ(q.rowCount(), 1);

    // refresh keeps the current row by its key
    db.exec("INSERT INTO t_items (d, k) VALUES ('2024-05-06', 'a0')");
    q.setRecNo(0);
    // The new key a0 sorts before b, so after the refresh b is at index 1 while the current row
    // still reads b.
    q.refresh();
    EXPECT_EQ(q.rowCount(), 2);
    EXPECT_EQ(q.field("k").asString(), "b");
}

// 23505 is PostgreSQL's unique_violation state.
TEST_F(PgQuery, ServerErrorsCarryTheServersMessageAndStateAndLeaveTheRowsAsTheyWere) {
    db.exec("INSERT INTO t_items (d, k) VALUES ('2024-01-01', 'dup')");
    Query q(conn, "SELECT * FROM t_items WHERE false");
    q.setUpdateTable("t_items", {"d", "k"});
    q.open();
    q.append();
    q.setField("d", makeDate(2024, 1, 1));
    q.setField("k", std::string("dup"));
    try {
        q.post();
        FAIL() << "duplicate key accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.sqlstate(), "23505");
        EXPECT_NE(std::string(e.what()).find("duplicate key value violates unique constraint"),
                  std::string::npos);
    }
    // cancel drops the appended row that failed to post, leaving the result empty.
    q.cancel();
    EXPECT_EQ(q.rowCount(), 0);
    // A failed first open leaves the query closed.
    Query bad(conn, "SELECT * FROM no_such_table");
    EXPECT_THROW(bad.open(), Error);
    EXPECT_FALSE(bad.isOpen());

    // a list whose new run fails keeps the rows it showed
    Query list(conn, "SELECT k, 10 / :n AS q FROM t_items");
    list.setParam("n", 1);
    list.open();
    // With n = 0 the statement divides by zero, so both refresh and open throw. The earlier row
    // (dup, 10 / 1 = 10) remains all the same.
    list.setParam("n", 0);
    EXPECT_THROW(list.refresh(), Error);
    EXPECT_THROW(list.open(), Error);
    EXPECT_TRUE(list.isOpen());
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.field("k").asString(), "dup");
    EXPECT_EQ(list.field("q").asInt(), 10);
}

// Inputs are matched by name, so setting p_b before p_a works. OUT parameters are read by name:
// 'hi' || '!' gives hi! and 21 * 2 gives 42.
TEST_F(PgQuery, StoredFunctionsTakeNamedInputsAndTemporaryTablesLiveOnTheOneConnection) {
    db.exec(
        "CREATE FUNCTION f_pair(p_a text, p_b integer, OUT o_text text, OUT o_num integer)"
        " LANGUAGE sql AS $$ SELECT p_a || '!', p_b * 2 $$");
    StoredProc f(conn, "f_pair");
    f.setParam("p_b", 21);  // order of names does not matter
    f.setParam("p_a", std::string("hi"));
    f.execute();
    EXPECT_EQ(f.result("o_text").asString(), "hi!");
    EXPECT_EQ(f.result("o_num").asInt(), 42);
    EXPECT_THROW(f.result("nope"), std::invalid_argument);

    // A temporary table exists only in the session that made it. Reading it through a second Query
    // therefore shows both Queries run on conn's single session.
    Query fill(conn, "CREATE TEMP TABLE tmp_x AS SELECT 1 AS a");
    fill.execute();
    Query read(conn, "SELECT a FROM tmp_x");
    read.open();
    EXPECT_EQ(read.field("a").asInt(), 1);
}

// insert and read are prepared on the server and reused across NULLs, a changed table, DEALLOCATE
// ALL and a lost connection.
TEST_F(PgQuery, PreparedStatementsSurviveNullsTableChangesDiscardAndReconnect) {
    Query insert(conn, "INSERT INTO t_items (d, k, n) VALUES (:d, :k, :n)");
    insert.setPrepared(true);
    Query read(conn, "SELECT * FROM t_items WHERE k = :k");
    read.setPrepared(true);
    auto prepared = [&] {
        Query q(conn, "SELECT count(*) AS n FROM pg_prepared_statements");
        q.open();
        return q.field("n").asInt();
    };
    const Value someDate(makeDate(2025, 3, 5));
    for (int i = 0; i < 3; ++i) {
        insert.setParam("d", someDate);
        insert.setParam("k", "k" + std::to_string(i));
        insert.setParam("n", i == 1 ? Value() : Value(i));  // a null has no type of its own
        EXPECT_EQ(insert.execute(), 1);
    }
    // pg_prepared_statements is per session. At this point insert has been prepared once with an
    // integer n and once with a NULL n. read has not run yet and the counting query is not
    // prepared, giving 2.
    EXPECT_EQ(prepared(), 2);  // n as integer and n as null

    read.setParam("k", std::string("k2"));
    read.open();
    EXPECT_EQ(read.field("n").asInt(), 2);
    // After this change SELECT * yields one more column than the plan read had prepared.
    db.exec("ALTER TABLE t_items ADD COLUMN extra text DEFAULT 'new'");
    read.open();  // its old plan returns other columns: prepared again
    EXPECT_EQ(read.field("extra").asString(), "new");

    // DEALLOCATE ALL removes every prepared statement of the session. The next open still
    // succeeds, so read prepares itself again.
    Query(conn, "DEALLOCATE ALL").execute();
    read.open();
    EXPECT_EQ(read.field("n").asInt(), 2);
    // After a disconnect, the next open reconnects and prepares again on the new session.
    conn.disconnect();
    read.open();
    EXPECT_EQ(read.field("n").asInt(), 2);

    insert.setParam("k", std::string("k2"));  // a duplicate key is the server's error, as ever
    EXPECT_THROW(insert.execute(), Error);

    // A prepared StoredProc run with two different inputs returns each run's own result.
    db.exec(
        "CREATE FUNCTION f_shout(p_a text, OUT o text) LANGUAGE sql AS $$ SELECT p_a || '!' $$");
    StoredProc f(conn, "f_shout");
    f.setPrepared(true);
    for (const std::string text : {"a", "b"}) {
        f.setParam("p_a", text);
        f.execute();
        EXPECT_EQ(f.result("o").asString(), text + "!");
    }
}

// A statement read on a connection of its own: its rows or its error are handed over once, a
// cancel stops the server's work and the connection serves the next statement.
TEST_F(PgQuery, BackgroundStatementsHandOverRowsOrErrorAndStopWhenCancelled) {
    // Inserts fifty rows with n from 1 to 50. The filter n > 45 keeps 46 to 50, which is five rows
    // starting with k46.
    db.exec(
        "INSERT INTO t_items (d, k, n) SELECT '2024-03-01', 'k' || i, i"
        " FROM generate_series(1, 50) i");
    BackgroundQuery background;
    std::atomic<int> ready = 0;
    // The callback signals that the rows are ready, and by the time take() returns it has run
    // exactly once.
    background.start(db.settings(), "SELECT k, n FROM t_items WHERE n > :from ORDER BY n",
                     {{"from", Value(45)}}, [&] { ++ready; });
    RowSet rows = background.take();
    EXPECT_EQ(ready, 1);
    ASSERT_EQ(rows.rows.size(), 5u);
    // Column kinds come with the rows: n arrives as an integer column.
    EXPECT_EQ(rows.columns[1].kind, FieldKind::Integer);
    EXPECT_EQ(rows.rows[0][0].asString(), "k46");
    EXPECT_THROW(background.take(), std::logic_error);  // handed over once

    // The kept connection closed by the server meanwhile: the next statement runs on a new one.
    db.exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
        " WHERE datname = current_database() AND pid <> pg_backend_pid()"
        " AND backend_type = 'client backend' AND usename = current_user");
    // The terminate above ended every other client session of this database and user, the
    // background connection included.
    background.start(db.settings(), "SELECT count(*) FROM t_items", {});
    EXPECT_EQ(background.take().rows.at(0).at(0).asInt(), 50);

    // 22012 is PostgreSQL's division_by_zero state, and take() rethrows it as an Error.
    background.start(db.settings(), "SELECT n / 0 FROM t_items", {});
    try {
        background.take();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.sqlstate(), "22012");
    }

    // A statement still running when the next starts, and one cancelled on its own: neither
    // goes on on the server, and the last one's rows are there.
    const std::string sleeping = "SELECT pg_sleep(60) AS slept, :tag AS tag";
    // Counts active sessions running the sleeping statement. The counting query's own text starts
    // with SELECT count(*), so it never matches itself.
    auto running = [&] {
        return db.scalar(
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT "
            "pg_sleep(60)%' AND state = 'active'");
    };
    // Polls every 10 ms up to 500 times, about five seconds, until the sleep shows as active on
    // the server.
    auto waitRunning = [&] {
        for (int i = 0; i < 500 && running() == "0"; ++i) usleep(10000);
        return running();
    };
    background.start(db.settings(), sleeping, {{"tag", Value("first")}});
    EXPECT_EQ(waitRunning(), "1");
    // Starting a new statement while the sleep runs stops the sleep on the server, and the new
    // statement's count of 50 is delivered.
    background.start(db.settings(), "SELECT count(*) FROM t_items", {});
    EXPECT_EQ(background.take().rows.at(0).at(0).asInt(), 50);
    EXPECT_EQ(running(), "0");
    background.start(db.settings(), sleeping, {{"tag", Value("second")}});
    EXPECT_EQ(waitRunning(), "1");
    // cancel on its own also stops the server's work and leaves nothing started.
    background.cancel();
    EXPECT_EQ(running(), "0");
    EXPECT_FALSE(background.started());

    // A wrong password fails with ConnectionError, and the password must not appear in its
    // message.
    ConnectionSettings wrong = db.settings();
    wrong.password = "not-the-password";
    background.start(wrong, "SELECT 1", {});
    try {
        background.take();
        FAIL() << "connected with a wrong password";
    } catch (const ConnectionError& e) {
        EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos);
    }
}

// A desk with a decimal comma once cut every amount at its point (8492.22 read as 8492).
TEST_F(PgQuery, NumbersReadWholeUnderALocaleWithADecimalComma) {
    // Switches the locale to one with a decimal comma for this scope. The numbers below must still
    // read with a point.
    testsupport::ScopedLocale desk(testsupport::kRomanianDesk);
    ASSERT_TRUE(desk.active()) << "locale " << testsupport::kRomanianDesk
                               << " is missing: tools/install-deps generates it";
    Query q(conn,
            "SELECT 8492.22::numeric AS n, -1179.53::numeric(15,2) AS m, 'NaN'::numeric AS nan,"
            " 0.5::float8 AS f, '607262.61' AS t, :p AS p");
    // 1234.56 must reach the server as 1234.56, not as 1234,56.
    q.setParam("p", 1234.56);
    q.open();
    EXPECT_DOUBLE_EQ(q.field("n").asDouble(), 8492.22);
    EXPECT_DOUBLE_EQ(q.field("m").asDouble(), -1179.53);
    EXPECT_TRUE(std::isnan(q.field("nan").asDouble()));
    EXPECT_DOUBLE_EQ(q.field("f").asDouble(), 0.5);
    EXPECT_DOUBLE_EQ(q.field("t").asDouble(), 607262.61);
    EXPECT_EQ(q.field("p").asString(), "1234.56");  // the parameter reached the server whole
    // Text beyond double range: 1e400 reads as HUGE_VAL and -1e-400 as 0. A comma decimal is
    // refused with std::invalid_argument.
    EXPECT_DOUBLE_EQ(Value("1e400").asDouble(), HUGE_VAL);
    EXPECT_DOUBLE_EQ(Value("-1e-400").asDouble(), 0.0);
    EXPECT_THROW(Value("8492,22").asDouble(), std::invalid_argument);
}

// Port 1 on localhost has no listener, and connectTimeoutSeconds caps the wait at 3 seconds. The
// error must name the host and must not carry the password.
TEST(PgConnection, AnUnreachableServerFailsQuicklyWithTheClientsMessage) {
    Connection conn;
    conn.settings().host = "127.0.0.1";
    conn.settings().port = 1;  // nothing listens there
    conn.settings().database = "qor1";
    conn.settings().user = "qor";
    conn.settings().password = "secret-password-value";
    conn.settings().connectTimeoutSeconds = 3;
    try {
        conn.connect();
        FAIL() << "connected to nothing";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("secret-password-value"), std::string::npos);
    }
}
