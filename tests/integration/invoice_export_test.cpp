// The export of received invoices into a folder, from the export screen's real statement on a
// real database: which rows it lists, the bytes and names of the files, and the rows that fail.
#include "sync/invoice_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/pg/query.h"
#include "support/small_file_system.h"
#include "support/test_database.h"
#include "support/test_helpers.h"

using invoice_export::Content;
using platform::pg::Bytes;
using platform::pg::Value;
using testsupport::readFile;
namespace fs = std::filesystem;

namespace {

// A log that keeps every line it is given, in call order: lines passed to numbered() go to memo1
// and lines passed to other() go to memo2. The tests compare both vectors whole, so the number and
// order of calls made by exportRows matter, and log = {} resets it between exports.
struct Lines : invoice_export::ExportLog {
    std::vector<std::string> memo1, memo2;
    void numbered(const std::string& line) override { memo1.push_back(line); }
    void other(const std::string& line) override { memo2.push_back(line); }
};

// Each test gets its own database, a connection to it, the screen's list statement on that
// connection and a scratch tree named after the process id and the test. Separate processes and
// tests therefore do not share files.
class InvoiceExport : public ::testing::Test {
  protected:
    void SetUp() override {
        // list was constructed on conn before SetUp ran, so the settings must be copied here
        // before any test opens it.
        conn.settings() = db.settings();
        // two levels below the test's own tree, so an index that climbs out of the chosen folder
        // still lands inside it, where TearDown removes it
        tree = fs::temp_directory_path() /
               ("tarvelo-export-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run with the same process id and test name left behind, so
        // files() sees only what this test writes.
        fs::remove_all(tree);
        folder = tree / "outer" / "chosen";
        fs::create_directories(folder);
    }
    // Removes the whole tree, not only folder, so a file written one or two levels above folder is
    // removed as well.
    void TearDown() override { fs::remove_all(tree); }

    // Inserts one message row, and a default-constructed Value() becomes SQL NULL. creare is the
    // 12-digit creation text the list filters on: 202403052359 reads back as 5 March 2024 23:59.
    // tip defaults to the received type, because a row of the sent type is left out of the list.
    void receive(const std::string& creare, const std::string& id, const Value& index,
                 const Value& number, const Value& xml, const Value& zip,
                 const std::string& tip = "FACTURA PRIMITA") {
        db.exec(
            "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip,"
            " msg_index_incarcare, nr_doc_xml, msg_factura_xml, msg_zip)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7)",
            {Value(creare), Value(id), Value(tip), index, number, xml, zip});
    }
    // The list of a period, every row in the statement's order.
    std::vector<int> open(int fromDay, int toDay) {
        // The period always falls in March 2024, and both end days are inclusive. For example,
        // open(1, 5) keeps 202403010000 and 202403052359 but not 202402292359 or 202403060000.
        list.setParam("pDataIncep",
                      platform::pg::makeDate(2024, 3, static_cast<unsigned>(fromDay)));
        list.setParam("pDataSfarsit",
                      platform::pg::makeDate(2024, 3, static_cast<unsigned>(toDay)));
        list.open();
        // The indexes run from 0 to rowCount()-1, which is every row in the statement's order,
        // newest creation first. The tests expect files to be written and logged in that order.
        std::vector<int> rows(static_cast<size_t>(list.rowCount()));
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
        return rows;
    }
    // Joins the name with fs::path operator/ without normalising it, so a name holding ../ gives
    // exactly the text the export logs.
    std::string path(const std::string& name) const { return (folder / name).string(); }
    // Lists only the direct entries of folder, sorted so comparisons do not depend on directory
    // order. A directory counts as a name too, as the blocking 7002.xml shows.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TestDatabase db;
    platform::pg::Connection conn;
    // Declared after conn because members are initialised in declaration order and this query is
    // constructed from conn.
    platform::pg::Query list{conn, invoice_export::kSqlAnafFurnMsg};
    fs::path tree, folder;
    Lines log;
};

}  // namespace

// The six rows sit around the period of 1 to 5 March. Rows before and after fall outside by one
// minute, and the sent row is excluded by its type. The remaining three come back sorted by
// creation time descending: last (5th), middle (3rd), first (1st).
TEST_F(InvoiceExport, ListsReceivedInvoicesOfTheCreationDaysNewestFirst) {
    receive("202402292359", "before", "1", "A", Value(), Value());
    receive("202403010000", "first", "2", "B", Value(), Value());
    receive("202403051200", "sent", "3", "C", Value(), Value(), "FACTURA TRIMISA");
    receive("202403052359", "last", "4", "D", Value(), Value());
    receive("202403060000", "after", "5", "E", Value(), Value());
    receive("202403031000", "middle", "6", "F", "<Invoice/>", Value());
    open(1, 5);
    std::vector<std::string> ids;
    for (int r = 0; r < list.rowCount(); ++r)
        ids.push_back(list.row(r)[static_cast<size_t>(list.columnIndex("msg_id"))].asString());
    // Row 0 is last, whose XML is NULL, so the statement marks it "XML lipsa".
    list.setRecNo(0);
    EXPECT_EQ(ids, (std::vector<std::string>{"last", "middle", "first"}));
    EXPECT_EQ(*list.field("msg_data_creare_d").asTimestamp(),
              platform::pg::makeTimestamp(2024, 3, 5, 23, 59));
    EXPECT_EQ(list.field("err_xml").asString(), "XML lipsa");
    // Row 1 is middle, which has an XML.
    list.setRecNo(1);
    EXPECT_NE(list.field("err_xml").asString(), "XML lipsa");  // read, if not an invoice
    // These are the columns the export screen expects in the statement's result.
    for (const char* field : {"data_doc_xml", "type_code_doc_xml", "partener_xml", "msg_cif",
                              "msg_detalii", "msg_tip", "msg_zip", "data_ins_qor", "err_ins_qor"})
        EXPECT_TRUE(list.hasColumn(field)) << field;
}

// The five rows, newest first, are: 5001 with a number containing '/', 5002 with a dot and a space
// in its number, and 5003 with nothing. The last two share index 5004 and number X1. The ZIP holds
// all 256 byte values in descending order, so any text conversion of binary data would show.
TEST_F(InvoiceExport, WritesEachFileAsStoredUnderItsNameAndLogsWhereItsNumberWent) {
    Bytes zip;
    for (int i = 0; i < 256; ++i) zip.push_back(static_cast<unsigned char>(255 - i));
    const std::string xml = "<?xml version=\"1.0\"?>\n<Invoice>Factură Ștefan</Invoice>";
    receive("202403051000", "1", "5001", "FV 12/2024", xml, zip);
    receive("202403041000", "2", "5002", "A.B 7", xml, zip);
    receive("202403031000", "3", "5003", Value(), Value(), Value());  // no number, XML or ZIP
    receive("202403021000", "4", "5004", "X1", "<Invoice>written first</Invoice>", Value());
    receive("202403011000", "5", "5004", "X1", "<Invoice>written last</Invoice>", Value());
    const auto rows = open(1, 5);

    // All five rows count as written. Files are named index_nr_doc_number.ext and logged with
    // numbered(). A number with '/' is left out of the name (5001.xml), and that row is logged
    // with other(). A NULL number still gives the _nr_doc_ form with an empty number.
    EXPECT_EQ(invoice_export::exportRows(list, rows, Content::Xml, folder, log), 5);
    // The XML is written as stored with \r\n appended. A NULL XML therefore gives a file holding
    // only \r\n.
    EXPECT_EQ(readFile(folder / "5001.xml"), xml + "\r\n");  // UTF-8 as stored, no BOM
    EXPECT_EQ(readFile(folder / "5002_nr_doc_A.B 7.xml"), xml + "\r\n");
    EXPECT_EQ(readFile(folder / "5003_nr_doc_.xml"), "\r\n");
    // Rows 3 and 4 write the same name. The later row, row 4, overwrites the earlier one, and both
    // writes are logged.
    EXPECT_EQ(readFile(folder / "5004_nr_doc_X1.xml"), "<Invoice>written last</Invoice>\r\n");
    EXPECT_EQ(log.memo1,
              (std::vector<std::string>{"S-a descarcat fisierul " + path("5002_nr_doc_A.B 7.xml"),
                                        "S-a descarcat fisierul " + path("5003_nr_doc_.xml"),
                                        "S-a descarcat fisierul " + path("5004_nr_doc_X1.xml"),
                                        "S-a descarcat fisierul " + path("5004_nr_doc_X1.xml")}));
    EXPECT_EQ(log.memo2, (std::vector<std::string>{"S-a descarcat fisierul " + path("5001.xml")}));

    log = {};
    // Exports rows 0 and 2 as ZIP. The bytes go out unchanged with no \r\n added, and a NULL ZIP
    // still creates an empty file, so both rows count.
    EXPECT_EQ(invoice_export::exportRows(list, {0, 2}, Content::Zip, folder, log), 2);
    const std::string bytes = readFile(folder / "5001.zip");
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), zip);
    EXPECT_TRUE(fs::exists(folder / "5003_nr_doc_.zip"));
    EXPECT_EQ(fs::file_size(folder / "5003_nr_doc_.zip"), 0u);
    EXPECT_EQ(log.memo2, (std::vector<std::string>{"S-a descarcat fisierul " + path("5001.zip")}));
}

// The second row's number B/1 sends it to the plain name 7002.xml, where a directory already
// stands, so only that write fails.
TEST_F(InvoiceExport, AFileThatCannotBeWrittenIsLoggedAndTheOthersStillAre) {
    receive("202403031000", "1", "7001", "A", "<a/>", Value());
    receive("202403021000", "2", "7002", "B/1", "<b/>", Value());
    receive("202403011000", "3", "7003", "C", "<c/>", Value());
    const auto rows = open(1, 5);
    fs::create_directory(folder / "7002.xml");  // something in the way of the second file

    // Two of the three rows are written. The failed row's line goes to other() as "Eroare fisier
    // <path> = <reason>", and the two good rows go to numbered().
    EXPECT_EQ(invoice_export::exportRows(list, rows, Content::Xml, folder, log), 2);
    EXPECT_EQ(files(),
              (std::vector<std::string>{"7001_nr_doc_A.xml", "7002.xml", "7003_nr_doc_C.xml"}));
    ASSERT_EQ(log.memo2.size(), 1u);
    EXPECT_EQ(log.memo2[0].rfind("Eroare fisier " + path("7002.xml") + " = ", 0), 0u)
        << log.memo2[0];
    EXPECT_EQ(log.memo1.size(), 2u);

    // a folder that cannot hold files: one error line per row, in order
    log = {};
    // A regular file is used as the target folder, so every row fails and the count is 0. The
    // error lines keep the rows' order, so entry 1 names the second row's 7002.xml under
    // plain-file.
    std::ofstream(folder / "plain-file") << "x";
    EXPECT_EQ(invoice_export::exportRows(list, rows, Content::Xml, folder / "plain-file", log), 0);
    ASSERT_EQ(log.memo2.size(), 3u);
    EXPECT_EQ(log.memo2[1].rfind("Eroare fisier " + path("plain-file/7002.xml") + " = ", 0), 0u)
        << log.memo2[1];
    EXPECT_TRUE(log.memo1.empty());
}

// The test needs a real full disk, which SmallFileSystem gives only when mounting works. Without
// that it is skipped rather than failed.
TEST_F(InvoiceExport, AFullDiskLeavesNoPartialFileAndLogsTheReason) {
    testsupport::SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "a small file system needs root to mount; skipped";
    // 8192 bytes of XML against 2048 bytes left on the disk, so the write cannot fit.
    receive("202403031000", "1", "7001", "A", std::string(8192, 'x'), Value());
    const auto rows = open(1, 5);
    const fs::path target = disk.root() / "7001_nr_doc_A.xml";
    // An older file under the target name; after the failed write it must still hold "earlier".
    std::ofstream(target) << "earlier";
    disk.fillLeaving(2048);

    EXPECT_EQ(invoice_export::exportRows(list, rows, Content::Xml, disk.root(), log), 0);
    ASSERT_EQ(log.memo2.size(), 1u);
    // The reason is the system's text for ENOSPC.
    EXPECT_EQ(log.memo2[0], "Eroare fisier " + target.string() + " = No space left on device");
    EXPECT_EQ(readFile(target), "earlier");
    // The target is the only name otherNames reports, so the failed write left no second file
    // beside it.
    EXPECT_EQ(disk.otherNames(), "7001_nr_doc_A.xml");
}

// Indexes holding a path separator or a newline are refused, whether the row has a number
// (../../escaped), has none (sub/dir) or holds a control character (bad\nline). Only 8004 is
// written.
TEST_F(InvoiceExport, AnIndexThatWouldLeaveTheFolderIsRefusedAndTheRestGoesOn) {
    receive("202403041000", "1", "../../escaped", "A", "<a/>", Value());
    receive("202403031000", "2", "sub/dir", Value(), "<b/>", Value());
    receive("202403021000", "3", "bad\nline", "B", "<c/>", Value());
    receive("202403011000", "4", "8004", "D", "<d/>", Value());
    const auto rows = open(1, 5);

    EXPECT_EQ(invoice_export::exportRows(list, rows, Content::Xml, folder, log), 1);
    EXPECT_EQ(files(), std::vector<std::string>{"8004_nr_doc_D.xml"});
    // tree/outer/chosen/../../escaped_nr_doc_A.xml would resolve to tree/escaped_nr_doc_A.xml.
    EXPECT_FALSE(fs::exists(tree / "escaped_nr_doc_A.xml"));
    const std::string reason =
        " = indexul de incarcare contine caractere care nu pot sta in numele unui fisier";
    // In the logged names the newline shows as '?', and the names are joined to folder as given.
    // None of the refused rows is logged with numbered().
    EXPECT_EQ(log.memo2, (std::vector<std::string>{
                             "Eroare fisier " + path("../../escaped_nr_doc_A.xml") + reason,
                             "Eroare fisier " + path("sub/dir_nr_doc_.xml") + reason,
                             "Eroare fisier " + path("bad?line_nr_doc_B.xml") + reason}));
    EXPECT_EQ(log.memo1,
              std::vector<std::string>{"S-a descarcat fisierul " + path("8004_nr_doc_D.xml")});
}
