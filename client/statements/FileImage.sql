-- The contents of attachment id.
SELECT FileImage FROM tIssueFiles WHERE FileID = :id
