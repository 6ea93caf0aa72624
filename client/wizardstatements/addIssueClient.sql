-- Lists customer :id as an additional customer, once.
INSERT INTO pg_temp.customers (customerid)
SELECT :id
WHERE NOT EXISTS (SELECT 1 FROM pg_temp.customers WHERE customerid = :id)
