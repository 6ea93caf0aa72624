-- The additional customers, by name.
SELECT * FROM tCustomers
WHERE CustomerID IN (SELECT customerid FROM pg_temp.customers)
ORDER BY CustomerName, CustomerID
