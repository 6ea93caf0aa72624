-- Records configuration item CIid (0 for none) as the cause of request id.
UPDATE tIssues
SET ProblemCIid = :CIid
WHERE IssueID = :id
