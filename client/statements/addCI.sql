-- A new configuration item owned by ownerID, added from request id;
-- the other columns take the defaults of the table.
INSERT INTO tCIs (OwnerID, LastIssueID)
VALUES (:ownerID, :id)
RETURNING CIid
