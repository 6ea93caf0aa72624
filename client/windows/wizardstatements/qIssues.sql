-- Open requests of the main customer (c) and of the additional customers,
-- as main or additional customer of the request; read through the
-- open-request table and the customer indexes, so the cost follows the open
-- requests of these customers, not their history.
WITH chosen AS (
    SELECT CAST(:c AS integer) AS CustomerID
    UNION
    SELECT customerid FROM pg_temp.customers
), ids AS (
    SELECT i.IssueID FROM tIssues i JOIN tOpenIssues o ON o.IssueID = i.IssueID
     WHERE i.CustomerID IN (SELECT CustomerID FROM chosen)
    UNION
    SELECT ic.IssueID FROM tIssueClients ic JOIN tOpenIssues o ON o.IssueID = ic.IssueID
     WHERE ic.CustomerID IN (SELECT CustomerID FROM chosen)
)
SELECT t.IssueID, t.Subject, t.ReceivedOn, s.StatusName, t.Notes, u.UserName, c.CustomerName,
       p.PriorityName, k.CategoryName
FROM tIssues t
INNER JOIN tStatuses s ON t.StatusID = s.StatusID
INNER JOIN tUsers u ON t.UserID = u.UserID
INNER JOIN tCustomers c ON t.CustomerID = c.CustomerID
INNER JOIN tPriorities p ON t.PriorityID = p.PriorityID
INNER JOIN tCategories k ON t.CategoryID = k.CategoryID
WHERE s.isClose = 0 AND t.IssueID IN (SELECT IssueID FROM ids)
ORDER BY t.ReceivedOn DESC NULLS LAST, t.IssueID DESC
