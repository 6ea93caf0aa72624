-- Mails the mail gateway has handled: the SHA-256 digest of each mail's
-- bytes with its Message-ID, written in the transaction that registers the
-- mail. A mail whose digest is here is not registered again (a copy kept
-- after a crash, or a mail the mailbox hands out a second time). Rows older
-- than the gateway's retention time are removed by the gateway itself.
CREATE TABLE IF NOT EXISTS tMailIds (
    Digest     bytea PRIMARY KEY,
    MessageID  varchar(255),
    ReceivedOn timestamp(3) NOT NULL DEFAULT vlm_now()
);
CREATE INDEX IF NOT EXISTS tMailIds_received ON tMailIds (ReceivedOn);

-- The gateway records, looks up and expires them; nobody else needs them
-- (roles.sql lets operators read every table that exists when it runs,
-- which on an upgraded database includes this one).
REVOKE ALL ON tMailIds FROM PUBLIC, vlm_operator;
GRANT SELECT, INSERT, DELETE ON tMailIds TO vlm_mailgate;
