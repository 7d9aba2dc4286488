-- ANAF's seal on each stored SPV message: the last verdict of each way of checking it (offline,
-- by Tarvelo itself; online, by ANAF's validation service), and the operator's word that an
-- invoice whose seal failed was checked by hand and may be imported. Nothing here needs another
-- script of this folder than 001.
CREATE TABLE IF NOT EXISTS tarvelo.sigilii_mesaje (
    data_creare text NOT NULL,
    id text NOT NULL,
    mod_verificare text NOT NULL CHECK (mod_verificare IN ('offline', 'online')),
    verdict text NOT NULL
        CHECK (verdict IN ('valid', 'valid-lant-neverificat', 'invalid', 'absent')),
    motiv text,
    verificat_la timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (data_creare, id, mod_verificare)
);

CREATE TABLE IF NOT EXISTS tarvelo.sigilii_verificate_manual (
    data_creare text NOT NULL,
    id text NOT NULL,
    operator text NOT NULL,
    marcat_la timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (data_creare, id)
);

-- What the screens show in their column "Sigiliu ANAF": the message's latest verdict of either
-- way, its reason when invalid, and the operator's mark; null for a message never checked.
CREATE OR REPLACE FUNCTION tarvelo.sigiliu_anaf(p_data_creare text, p_id text) RETURNS text
LANGUAGE sql STABLE AS $$
SELECT CASE WHEN m.operator IS NOT NULL AND s.verdict NOT IN ('valid', 'valid-lant-neverificat')
            THEN 'verificat manual (' || s.verdict || ')'
            WHEN s.verdict = 'invalid' THEN 'invalid: ' || coalesce(s.motiv, '')
            ELSE s.verdict END
  FROM tarvelo.sigilii_mesaje s
  LEFT JOIN tarvelo.sigilii_verificate_manual m ON m.data_creare = s.data_creare AND m.id = s.id
 WHERE s.data_creare = p_data_creare AND s.id = p_id
 ORDER BY s.verificat_la DESC, s.mod_verificare
 LIMIT 1
$$;
