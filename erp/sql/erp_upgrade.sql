-- Brings an ERP database made by an earlier erp_schema.sql and erp_functions.sql up to date, rows
-- and all. Run after those two on a new database, and on its own on one already in use; running it
-- again changes nothing.

-- The reader's verdict on a stored invoice XML. The XML of a stored message never changes, so the
-- verdict is kept in the row, read once when the row is written, instead of reading every invoice
-- again whenever a list shows it. The search path is fixed so that a restore (which runs with an
-- empty one) can still compute it.
CREATE OR REPLACE FUNCTION o_e_fact_err_xml(p_xml text) RETURNS text
LANGUAGE sql IMMUTABLE SET search_path FROM CURRENT AS $$
    SELECT err_xml FROM o_e_fact_read_xml(p_xml)
$$;

-- Adding it reads the XML of every row already stored, once.
ALTER TABLE anaf_e_fact_msg_toate
    ADD COLUMN IF NOT EXISTS err_xml text GENERATED ALWAYS AS (o_e_fact_err_xml(msg_factura_xml)) STORED;

-- The invoices whose values the retrieval's closing statements have still to read from the XML:
-- each run finds them without reading the whole table.
CREATE INDEX IF NOT EXISTS anaf_e_fact_msg_toate_fara_cod ON anaf_e_fact_msg_toate (msg_data_creare)
    WHERE type_code_doc_xml IS NULL AND msg_tip IN ('FACTURA TRIMISA', 'FACTURA PRIMITA');
CREATE INDEX IF NOT EXISTS anaf_e_fact_msg_toate_fara_partener ON anaf_e_fact_msg_toate (msg_data_creare)
    WHERE partener_xml IS NULL AND msg_tip IN ('FACTURA TRIMISA', 'FACTURA PRIMITA');

-- The ERP document of each message, as erp_schema.sql defines it now: the same rows, read in one
-- pass instead of one lookup per message.
CREATE OR REPLACE VIEW view_anaf_e_fact_msg_toate AS
SELECT t.msg_data_creare, t.msg_id, t.msg_cif, t.msg_index_incarcare, t.msg_detalii, t.msg_tip,
       t.data_doc_xml, t.nr_doc_xml, t.partener_xml, t.type_code_doc_xml,
       t.val_cu_tva_mon_xml, t.val_rotunjire_plata_xml, t.data_ins_qor,
       coalesce(l.data_doc, a.data_doc) AS data_doc_qor, coalesce(l.tip_doc, a.tip_doc) AS tip_doc_qor,
       coalesce(l.nr_doc, a.nr_doc) AS nr_doc_qor
  FROM anaf_e_fact_msg_toate t
  LEFT JOIN anaf_e_fact_msg_doc l
    ON t.msg_tip = 'FACTURA PRIMITA' AND l.msg_data_creare = t.msg_data_creare AND l.msg_id = t.msg_id
  LEFT JOIN LATERAL (
        SELECT a.data_doc, a.tip_doc, a.nr_doc
          FROM anaf_e_fact a
         WHERE t.msg_tip IS DISTINCT FROM 'FACTURA PRIMITA'
           AND a.index_incarcare = t.msg_index_incarcare
         ORDER BY a.data_doc DESC, a.tip_doc DESC, a.nr_doc DESC
         LIMIT 1) a ON true;
