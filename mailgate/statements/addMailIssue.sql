WITH identity AS (
    INSERT INTO tMailIds (Digest, MessageID)
    VALUES (CAST($1 AS bytea), CAST($2 AS varchar))
    ON CONFLICT (Digest) DO NOTHING
    RETURNING 1
), customer AS (
    SELECT cc.CustomerID
      FROM tCustomerContacts cc
     WHERE cc.CustomerID IS NOT NULL AND length(rtrim(cc.Value)) > 0 AND cc.CommunicationID = 1
       AND lower(cc.Value) = lower(CAST($3 AS text))
     ORDER BY cc.ContactID
     LIMIT 1
), issue AS (
    INSERT INTO tIssues (UserID, Subject, Notes, CustomerID)
    SELECT 0, CAST($4 AS varchar), CAST($5 AS varchar), CustomerID
      FROM customer
     WHERE EXISTS (SELECT 1 FROM identity)
    RETURNING IssueID
), files AS (
    INSERT INTO tIssueFiles (IssueID, FileName, FileImage)
    SELECT issue.IssueID, f.FileName, f.FileImage
      FROM issue, unnest(CAST($6 AS text[]), CAST($7 AS bytea[])) WITH ORDINALITY AS f (FileName, FileImage, n)
     ORDER BY f.n
)
SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM identity) THEN -1
            ELSE coalesce((SELECT IssueID FROM issue), 0) END
