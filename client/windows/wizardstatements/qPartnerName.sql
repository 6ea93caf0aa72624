-- The name of partner (id).
SELECT CustomerName FROM tCustomers WHERE CustomerID = :id
