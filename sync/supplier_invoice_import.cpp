#include "sync/supplier_invoice_import.h"

#include <stdexcept>

#include "data/u_dmCon.h"

namespace invoice_import {
namespace {

const char* const kSqlMarcheaza1 =
    "UPDATE anaf_e_fact_msg_toate SET data_ins_qor = clock_timestamp(), err_ins_qor = NULL"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";
const char* const kSqlMarcheaza2 =
    "UPDATE anaf_e_fact_furn_msg SET data_ins_qor = clock_timestamp(), err_ins_qor = NULL"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";
const char* const kSqlDemarcheaza1 =
    "UPDATE anaf_e_fact_msg_toate SET data_ins_qor = NULL, err_ins_qor = NULL"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";
const char* const kSqlDemarcheaza2 =
    "UPDATE anaf_e_fact_furn_msg SET data_ins_qor = NULL, err_ins_qor = NULL"
    " WHERE msg_data_creare = :pMsgDataCreare AND msg_id = :pMsgId";
const char* const kSqlCopyMarks =
    "UPDATE anaf_e_fact_msg_toate t SET data_ins_qor = f.data_ins_qor"
    "  FROM anaf_e_fact_furn_msg f"
    " WHERE f.msg_data_creare = t.msg_data_creare AND f.msg_id = t.msg_id"
    "   AND t.data_ins_qor IS NULL AND f.data_ins_qor IS NOT NULL";

}  // namespace

SupplierInvoiceImport::SupplierInvoiceImport(TdmCon& dm)
    : dm_(dm),
      o_efact_furn_ins_qor_unu_msg_toate_(dm.conQor, "o_efact_furn_ins_qor_unu_msg_toate"),
      PgSQL_UpdMarcheazaDataInsQor1_(dm.conQor, kSqlMarcheaza1),
      PgSQL_UpdMarcheazaDataInsQor2_(dm.conQor, kSqlMarcheaza2),
      PgSQL_UpdDemarcheazaDataInsQor1_(dm.conQor, kSqlDemarcheaza1),
      PgSQL_UpdDemarcheazaDataInsQor2_(dm.conQor, kSqlDemarcheaza2),
      PgSQL_UpdAnafEfactMsgToate_(dm.conQor, kSqlCopyMarks) {}

void SupplierInvoiceImport::call(const Invoice& invoice) {
    auto& f = o_efact_furn_ins_qor_unu_msg_toate_;
    f.setParam("pemitent", dm_.glUser);
    f.setParam("pmsgdatacreare", invoice.msgDataCreare);
    f.setParam("pmsgid", invoice.msgId);
    f.execute();
}

void SupplierInvoiceImport::importOne(const Invoice& invoice) {
    if (invoice.imported) throw Refused(kAlreadyImported);
    call(invoice);
}

void SupplierInvoiceImport::copyMarksFromSupplierTable() { PgSQL_UpdAnafEfactMsgToate_.execute(); }

int SupplierInvoiceImport::importAll(const std::vector<Invoice>& invoices,
                                     ImportProgress& progress) {
    int imported = 0;
    for (const auto& invoice : invoices) {
        if (invoice.hasErpDocument || invoice.imported) continue;
        progress.importing(invoice);
        call(invoice);
        ++imported;
        progress.processEvents();
    }
    return imported;
}

void SupplierInvoiceImport::update(platform::pg::Query& first, platform::pg::Query& second,
                                   const Invoice& invoice, const char* errorPrefix) {
    try {
        for (auto* q : {&first, &second}) {
            q->setParam("pMsgDataCreare", invoice.msgDataCreare);
            q->setParam("pMsgId", invoice.msgId);
            q->execute();
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(errorPrefix + invoice.nrDocXml + " = " + e.what());
    }
}

void SupplierInvoiceImport::mark(const Invoice& invoice) {
    if (invoice.imported) throw Refused(kAlreadyImported);
    update(PgSQL_UpdMarcheazaDataInsQor1_, PgSQL_UpdMarcheazaDataInsQor2_, invoice,
           "EROARE marcare factura nr. ");
}

void SupplierInvoiceImport::unmark(const Invoice& invoice) {
    update(PgSQL_UpdDemarcheazaDataInsQor1_, PgSQL_UpdDemarcheazaDataInsQor2_, invoice,
           "EROARE demarcare factura nr. ");
}

}  // namespace invoice_import
