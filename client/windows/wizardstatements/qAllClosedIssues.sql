-- The last 50 closed requests of everybody.
SELECT t.IssueID, t.Subject, t.DateEnd, s.StatusName, t.Notes, u.UserName, c.CustomerName,
       k.CategoryName, t.Solution
FROM tIssues t
INNER JOIN tCustomers c ON t.CustomerID = c.CustomerID
INNER JOIN tStatuses s ON t.StatusID = s.StatusID
INNER JOIN tUsers u ON t.UserID = u.UserID
INNER JOIN tCategories k ON t.CategoryID = k.CategoryID
WHERE s.isClose = 1
ORDER BY t.DateEnd DESC NULLS LAST, t.IssueID DESC
LIMIT 50
