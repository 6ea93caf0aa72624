-- Open requests of everybody, newest first; read through the open-request
-- table, so the cost follows the open requests, not the history. The open
-- ids are read first, so that each request is found by its key rather than
-- by walking the request table in key order.
WITH o AS MATERIALIZED (SELECT IssueID FROM tOpenIssues)
SELECT t.IssueID, t.Subject, t.ReceivedOn, s.StatusName, t.Notes, u.UserName, c.CustomerName,
       p.PriorityName, k.CategoryName
FROM o
INNER JOIN tIssues t ON t.IssueID = o.IssueID
INNER JOIN tStatuses s ON t.StatusID = s.StatusID
INNER JOIN tUsers u ON t.UserID = u.UserID
INNER JOIN tCustomers c ON t.CustomerID = c.CustomerID
INNER JOIN tPriorities p ON t.PriorityID = p.PriorityID
INNER JOIN tCategories k ON t.CategoryID = k.CategoryID
WHERE s.isClose = 0
ORDER BY t.ReceivedOn DESC NULLS LAST, t.IssueID DESC
