-- Active customers whose name contains the search text; :c is a pattern
-- whose own %, _ and \ are escaped by the caller.
SELECT * FROM tCustomers
WHERE Active = 1 AND CustomerName ILIKE :c ESCAPE '\'
ORDER BY CustomerName, CustomerID
