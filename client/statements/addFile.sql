-- Attaches a file to request id.
INSERT INTO tIssueFiles (IssueID, FileName, FileImage)
VALUES (:id, :filename, :FileImage)
RETURNING FileID
