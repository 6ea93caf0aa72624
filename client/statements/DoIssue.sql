-- Puts a request in progress.
UPDATE tIssues SET StatusID = 4
WHERE IssueID = :id
