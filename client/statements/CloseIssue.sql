-- Closes a request and makes the closing operator responsible for it, only
-- while it is still in the status the operator saw (seen); otherwise no
-- row changes.
UPDATE tIssues SET StatusID = 2, UserID = :uid
WHERE IssueID = :id AND StatusID = :seen
