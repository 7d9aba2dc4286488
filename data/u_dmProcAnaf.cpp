/*
 * Binds the e-Transport journal's two statements to the database module's ERP connection. The
 * first is an empty select over anaf_e_transp_actiuni, used as the append target and keyed by id
 * for writes. The second is an update of one declaration's state on the rows of a given action
 * time.
 */
#include "data/u_dmProcAnaf.h"

#include "data/u_dmCon.h"

TdmProcAnaf::TdmProcAnaf(TdmCon& dm)
    : dsAnafETranspActiuni(dm.conQor, "SELECT * FROM anaf_e_transp_actiuni WHERE false"),
      updateEtranspActiuneStare(
          dm.conQor,
          "UPDATE anaf_e_transp_actiuni"
          "   SET err_stare = :pErrStare, data_stare = :pDataStare, stare = :pStare"
          " WHERE data_doc = :pDataDoc AND tip_doc = :pTipDoc AND nr_doc = :pNrDoc"
          "   AND scv = :pScv AND cand = :pCand") {
    dsAnafETranspActiuni.setUpdateTable("anaf_e_transp_actiuni", {"id"});
}
