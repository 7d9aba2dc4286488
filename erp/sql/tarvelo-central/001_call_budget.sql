-- Tarvelo's own tables in the central database, in a schema tarvelo of their own as in the ERP
-- databases; never a change to the central database's tables. The version row says which of these
-- numbered scripts the database has. The first run that needs the central budget applies the
-- missing ones.
CREATE SCHEMA IF NOT EXISTS tarvelo;

CREATE TABLE IF NOT EXISTS tarvelo.versiune_schema (
    unic boolean PRIMARY KEY DEFAULT true CHECK (unic),
    versiune integer NOT NULL,
    actualizat timestamptz NOT NULL DEFAULT now()
);
INSERT INTO tarvelo.versiune_schema (versiune) VALUES (0) ON CONFLICT (unic) DO NOTHING;

-- ANAF counts the calls of one application together, whatever machine or company they come from.
-- Every retrieval process that shares this database takes each call from this one row: the moment
-- the next call is due at the steady rate, moved on under the row's lock by the process that takes
-- it. The database server's clock is the only clock, so machines whose clocks differ still agree.
CREATE TABLE IF NOT EXISTS tarvelo.buget_apeluri_anaf (
    unic boolean PRIMARY KEY DEFAULT true CHECK (unic),
    urmatorul_apel timestamptz NOT NULL DEFAULT clock_timestamp()
);
INSERT INTO tarvelo.buget_apeluri_anaf DEFAULT VALUES ON CONFLICT (unic) DO NOTHING;

-- The companies of a list shared by several machines, claimed once a night: the process that
-- claims a company writes its name and when; a claim that is neither ended nor renewed within the
-- timeout belongs to a process that died, and another process may take it again.
CREATE TABLE IF NOT EXISTS tarvelo.firme_preluate (
    noapte date NOT NULL,
    firma text NOT NULL,
    proces text NOT NULL,
    preluata timestamptz NOT NULL DEFAULT clock_timestamp(),
    terminata timestamptz,
    PRIMARY KEY (noapte, firma)
);
