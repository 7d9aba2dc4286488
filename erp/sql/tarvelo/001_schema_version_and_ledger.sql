-- Tarvelo's own tables live in the schema tarvelo, never among the ERP's. The version row says
-- which of these numbered scripts the database has; tarvelo-anaf upgrade-db applies the missing
-- ones in order, each in a transaction of its own, and sets the row after each.
CREATE SCHEMA IF NOT EXISTS tarvelo;

CREATE TABLE IF NOT EXISTS tarvelo.versiune_schema (
    unic boolean PRIMARY KEY DEFAULT true CHECK (unic),
    versiune integer NOT NULL,
    actualizat timestamptz NOT NULL DEFAULT now()
);
INSERT INTO tarvelo.versiune_schema (versiune) VALUES (0) ON CONFLICT (unic) DO NOTHING;

-- One row per SPV message the retrieval has seen listed: what became of it, and how many of the
-- day's downloads ANAF allows for it are spent. The day is ANAF's, in Bucharest time;
-- descarcari_azi counts for zi_descarcari only.
CREATE TABLE IF NOT EXISTS tarvelo.registru_mesaje (
    data_creare text NOT NULL,
    id text NOT NULL,
    tip text NOT NULL,
    cif text,
    prima_listare timestamptz NOT NULL DEFAULT now(),
    ultima_listare timestamptz NOT NULL DEFAULT now(),
    stare text NOT NULL DEFAULT 'listed'
        CHECK (stare IN ('listed', 'stored', 'failed', 'expired', 'limit')),
    ultima_eroare text,
    zi_descarcari date,
    descarcari_azi integer NOT NULL DEFAULT 0 CHECK (descarcari_azi >= 0),
    ultima_incercare timestamptz,
    PRIMARY KEY (data_creare, id)
);

-- The command that lists what is left reads by state and creation date.
CREATE INDEX IF NOT EXISTS registru_mesaje_nepreluate ON tarvelo.registru_mesaje (data_creare)
    WHERE stare <> 'stored';
