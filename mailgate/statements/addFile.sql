INSERT INTO tIssueFiles (IssueID, FileName, FileImage)
VALUES (-1, CAST($1 AS varchar), CAST($2 AS bytea))
RETURNING FileID
