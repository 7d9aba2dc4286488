-- SPV messages deleted from the list, kept whole: ANAF keeps a message only 60 days, after which
-- a deleted archive could not be had again. The row is kept as JSON so that it outlives columns
-- the ERP's table gains or drops later; tarvelo-anaf restore puts it back.
CREATE TABLE IF NOT EXISTS tarvelo.mesaje_sterse (
    nr bigserial PRIMARY KEY,
    msg_data_creare text NOT NULL,
    msg_id text NOT NULL,
    rand jsonb NOT NULL,
    sters_la timestamptz NOT NULL DEFAULT now(),
    sters_de text NOT NULL DEFAULT current_user
);
CREATE INDEX IF NOT EXISTS mesaje_sterse_id ON tarvelo.mesaje_sterse (msg_id, sters_la);

-- Messages sent to SPV about an invoice and accepted by ANAF: a second one the same day is asked
-- about first, since each is a message the supplier reads.
CREATE TABLE IF NOT EXISTS tarvelo.mesaje_trimise (
    nr bigserial PRIMARY KEY,
    index_incarcare text NOT NULL,
    index_mesaj text,
    trimis_la timestamptz NOT NULL DEFAULT now(),
    trimis_de text NOT NULL DEFAULT current_user
);
CREATE INDEX IF NOT EXISTS mesaje_trimise_index ON tarvelo.mesaje_trimise (index_incarcare,
    trimis_la);
