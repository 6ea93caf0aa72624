-- The additional customers of request id.
SELECT i.CustomerID, c.CustomerName
FROM tIssueClients i
INNER JOIN tCustomers c ON c.CustomerID = i.CustomerID
WHERE i.IssueID = :id
ORDER BY c.CustomerName NULLS FIRST, i.CustomerID
