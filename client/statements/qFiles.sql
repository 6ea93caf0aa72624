-- The attachments of request id, with their id, name and size. The contents are
-- read one file at a time, only to open or save it (FileImage).
SELECT FileID, IssueID, FileName, octet_length(FileImage) AS FileSize
FROM tIssueFiles
WHERE IssueID = :id
ORDER BY FileID
