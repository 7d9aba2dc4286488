// A message deleted from the list is kept whole and tarvelo-anaf restore puts it back: every
// column as it was, the ZIP's bytes included; a message fetched again since is not overwritten.
#include "data/deleted_messages.h"

#include <gtest/gtest.h>

#include "support/dm_fixture.h"
#include "support/test_helpers.h"

namespace {

std::string rowOf(testsupport::TestDatabase& db, const std::string& id) {
    return db.scalar("SELECT to_jsonb(t)::text FROM anaf_e_fact_msg_toate t WHERE msg_id = $1",
                     {id});
}

}  // namespace

TEST(DeletedMessages, RestorePutsBackTheWholeRowOnlyWhereNothingTookItsPlace) {
    testsupport::DmFixture f;
    const auto address = testsupport::sandboxAddress();
    setenv("TARVELO_CENTRAL_DB_HOST", address.host.c_str(), 1);
    setenv("TARVELO_CENTRAL_DB_PORT", std::to_string(address.port).c_str(), 1);
    auto command = [&](std::vector<std::string> rest) {
        auto args = f.commandLine("ana.popescu", "demo123");
        args.insert(args.end(), rest.begin(), rest.end());
        return testsupport::runProgram("tarvelo-anaf", args);
    };
    // every kind of column, a ZIP with a zero byte and bytes above 0x7f among them
    f.erp.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_cif, "
        "msg_index_incarcare, msg_detalii, msg_tip, msg_factura_xml, msg_semnatura_xml, msg_zip, "
        "data_ins_qor, err_ins_qor, obs_msg, data_doc_xml, nr_doc_xml, type_code_doc_xml, "
        "partener_xml, val_cu_tva_mon_xml, val_rotunjire_plata_xml) VALUES ('202612011030', "
        "'7001', '12345678', '5001', 'Factura cu id_incarcare=5001', 'FACTURA PRIMITA', "
        "'<Invoice>ș</Invoice>', '<Signature/>', '\\x504b0304000102ff80', '2026-12-02 08:15:30', "
        "NULL, 'de verificat', '2026-11-30', 'F-17', '380', 'Furnizor SRL', 8492.22, -0.01)");
    const std::string whole = rowOf(f.erp, "7001");

    EXPECT_TRUE(data::deleted_messages::moveToDeleted(f.erp.connection(), "202612011030", "7001"));
    EXPECT_FALSE(data::deleted_messages::moveToDeleted(f.erp.connection(), "202612011030", "7001"));
    EXPECT_EQ(f.erp.scalar("SELECT count(*) FROM anaf_e_fact_msg_toate"), "0");

    const auto restored = command({"restore", "7001"});
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(restored.out, "Mesajul 7001 a fost readus in lista.\n");
    EXPECT_EQ(rowOf(f.erp, "7001"), whole);
    EXPECT_EQ(f.erp.scalar("SELECT count(*) FROM tarvelo.mesaje_sterse"), "0");

    const auto none = command({"restore", "7001"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, "Nu exista un mesaj sters cu id-ul 7001.\n");

    // deleted, then fetched again by a retrieval: the list's row stays, so does the kept copy
    data::deleted_messages::moveToDeleted(f.erp.connection(), "202612011030", "7001");
    f.erp.exec(
        "INSERT INTO anaf_e_fact_msg_toate (msg_data_creare, msg_id, msg_tip) VALUES "
        "('202612011030', '7001', 'FACTURA PRIMITA')");
    const auto taken = command({"restore", "7001"});
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_NE(taken.err.find("este deja in lista"), std::string::npos) << taken.err;
    EXPECT_EQ(f.erp.scalar("SELECT count(*) FROM tarvelo.mesaje_sterse"), "1");
    EXPECT_EQ(f.erp.scalar("SELECT msg_zip IS NULL FROM anaf_e_fact_msg_toate"), "t");

    EXPECT_EQ(command({"restore"}).exitCode, 2);
    EXPECT_EQ(command({"restore", "1", "2"}).exitCode, 2);
    f.erp.exec("UPDATE tarvelo.versiune_schema SET versiune = 2");
    const auto old = command({"restore", "7001"});
    EXPECT_EQ(old.exitCode, 2);
    EXPECT_NE(old.err.find("tarvelo-anaf upgrade-db"), std::string::npos) << old.err;
}
