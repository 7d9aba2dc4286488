-- When each OAuth client's tokens end, for tokens that do not say it themselves. The tokens stay
-- in the ERP's oauth2_client; here only a digest of each, to know the date belongs to it.
CREATE TABLE IF NOT EXISTS tarvelo.oauth_token_dates (
    cid text PRIMARY KEY,
    access_token_sha256 char(64) NOT NULL,
    access_token_expira timestamptz NOT NULL,
    refresh_token_sha256 char(64) NOT NULL,
    refresh_token_expira timestamptz NOT NULL,
    stocat_la timestamptz NOT NULL
);
