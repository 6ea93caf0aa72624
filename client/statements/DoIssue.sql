-- Puts a request in progress, only while it is still in the status the
-- operator saw (seen); otherwise no row changes.
UPDATE tIssues SET StatusID = 4
WHERE IssueID = :id AND StatusID = :seen
