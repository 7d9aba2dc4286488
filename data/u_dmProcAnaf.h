#pragma once
// The e-Transport journal module: where the ANAF client records each e-Transport action that ANAF
// answered, and where a state query writes the state it read. It runs on the database module's
// ERP connection; the program creates it after the database module and hands it to the client.

#include "platform/pg/query.h"

class TdmCon;

class TdmProcAnaf {
  public:
    // Creating the module connects nothing.
    explicit TdmProcAnaf(TdmCon& dm);
    TdmProcAnaf(const TdmProcAnaf&) = delete;
    TdmProcAnaf& operator=(const TdmProcAnaf&) = delete;

    // Every column of anaf_e_transp_actiuni and no rows: the target to which one journal row per
    // action is appended. After a post its current row is the row as the table stored it (`id`
    // and `cand` given by the table).
    platform::pg::Query dsAnafETranspActiuni;
    // Sets err_stare, data_stare and stare from :pErrStare, :pDataStare, :pStare on the rows of
    // the declaration :pDataDoc, :pTipDoc, :pNrDoc, :pScv whose cand equals :pCand.
    platform::pg::Query updateEtranspActiuneStare;
};
