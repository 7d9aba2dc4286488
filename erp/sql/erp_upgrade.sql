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

