INSERT INTO tMailIds (Digest, MessageID)
VALUES (:digest, :messageid)
ON CONFLICT (Digest) DO NOTHING
RETURNING 1
