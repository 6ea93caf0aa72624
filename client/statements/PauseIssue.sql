-- Pauses a request.
UPDATE tIssues SET StatusID = 5
WHERE IssueID = :id
