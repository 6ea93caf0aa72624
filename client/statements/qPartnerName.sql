-- The name of one partner, by its key: what a box or a row shows for a
-- partner just chosen.
SELECT CustomerName FROM tCustomers WHERE CustomerID = :id
