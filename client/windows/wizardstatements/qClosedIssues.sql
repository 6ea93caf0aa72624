-- The last 50 closed requests of the main customer (c) and of the
-- additional customers, as main or additional customer of the request;
-- read through the customer indexes, so the cost follows the requests of
-- these customers only.
WITH chosen AS (
    SELECT CAST(:c AS integer) AS CustomerID
    UNION
    SELECT customerid FROM pg_temp.customers
), ids AS (
    SELECT i.IssueID FROM tIssues i WHERE i.CustomerID IN (SELECT CustomerID FROM chosen)
    UNION
    SELECT ic.IssueID FROM tIssueClients ic WHERE ic.CustomerID IN (SELECT CustomerID FROM chosen)
)
SELECT t.IssueID, t.Subject, t.DateEnd, s.StatusName, t.Notes, u.UserName, c.CustomerName,
       k.CategoryName, t.Solution
FROM tIssues t
INNER JOIN tCustomers c ON t.CustomerID = c.CustomerID
INNER JOIN tStatuses s ON t.StatusID = s.StatusID
INNER JOIN tUsers u ON t.UserID = u.UserID
INNER JOIN tCategories k ON t.CategoryID = k.CategoryID
WHERE s.isClose = 1 AND t.IssueID IN (SELECT IssueID FROM ids)
ORDER BY t.DateEnd DESC NULLS LAST, t.IssueID DESC
LIMIT 50
