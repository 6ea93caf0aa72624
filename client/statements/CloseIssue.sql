-- Closes a request and makes the closing operator responsible for it.
UPDATE tIssues SET StatusID = 2, UserID = :uid
WHERE IssueID = :id
