-- Partners: customers of requests, suppliers, owners and producers.
SELECT CustomerID, CustomerName, Notes, Active, SLAid
FROM tCustomers
ORDER BY CustomerName NULLS FIRST, CustomerID
