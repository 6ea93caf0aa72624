WITH issue AS (
    INSERT INTO tIssues (UserID, Subject, Notes, CustomerID)
    VALUES (0, :s, :b, :c)
    RETURNING IssueID
), files AS (
    UPDATE tIssueFiles f SET IssueID = issue.IssueID
      FROM issue
     WHERE f.IssueID = -1 AND f.FileID = ANY (CAST(:files AS integer[]))
)
SELECT IssueID FROM issue
