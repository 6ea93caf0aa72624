-- Open requests of the main customer (c) and of the additional customers,
-- as main or additional customer of the request.
SELECT t.IssueID, t.Subject, t.ReceivedOn, s.StatusName, t.Notes, u.UserName, c.CustomerName,
       p.PriorityName, k.CategoryName
FROM tIssues t
INNER JOIN tStatuses s ON t.StatusID = s.StatusID
INNER JOIN tUsers u ON t.UserID = u.UserID
INNER JOIN tCustomers c ON t.CustomerID = c.CustomerID
INNER JOIN tPriorities p ON t.PriorityID = p.PriorityID
INNER JOIN tCategories k ON t.CategoryID = k.CategoryID
WHERE s.isClose = 0
  AND (t.CustomerID = :c
       OR EXISTS (SELECT 1 FROM tIssueClients ic WHERE ic.IssueID = t.IssueID AND ic.CustomerID = :c)
       OR t.CustomerID IN (SELECT customerid FROM pg_temp.customers)
       OR EXISTS (SELECT 1 FROM tIssueClients ic
                  WHERE ic.IssueID = t.IssueID AND ic.CustomerID IN (SELECT customerid FROM pg_temp.customers)))
ORDER BY t.ReceivedOn DESC NULLS LAST, t.IssueID DESC
