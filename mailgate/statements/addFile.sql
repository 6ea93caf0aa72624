INSERT INTO tIssueFiles (IssueID, FileName, FileImage)
VALUES (-1, :filename, :FileImage)
RETURNING FileID
