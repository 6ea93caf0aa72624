-- The last 50 closed requests of the main customer (c) and of the
-- additional customers, as main or additional customer of the request.
SELECT t.IssueID, t.Subject, t.DateEnd, s.StatusName, t.Notes, u.UserName, c.CustomerName,
       k.CategoryName, t.Solution
FROM tIssues t
INNER JOIN tCustomers c ON t.CustomerID = c.CustomerID
INNER JOIN tStatuses s ON t.StatusID = s.StatusID
INNER JOIN tUsers u ON t.UserID = u.UserID
INNER JOIN tCategories k ON t.CategoryID = k.CategoryID
WHERE s.isClose = 1
  AND (t.CustomerID = :c
       OR EXISTS (SELECT 1 FROM tIssueClients ic WHERE ic.IssueID = t.IssueID AND ic.CustomerID = :c)
       OR t.CustomerID IN (SELECT customerid FROM pg_temp.customers)
       OR EXISTS (SELECT 1 FROM tIssueClients ic
                  WHERE ic.IssueID = t.IssueID AND ic.CustomerID IN (SELECT customerid FROM pg_temp.customers)))
ORDER BY t.DateEnd DESC NULLS LAST, t.IssueID DESC
LIMIT 50
