-- Active customers whose name contains the search text; (c) is a pattern
-- in which the caller has escaped %, _ and ! with !.
SELECT * FROM tCustomers
WHERE Active = 1 AND CustomerName ILIKE CAST(:c AS varchar) ESCAPE '!'
ORDER BY CustomerName, CustomerID
