-- Lists customer (id) as an additional customer, once.
INSERT INTO pg_temp.customers (customerid)
SELECT CAST(:id AS integer)
WHERE NOT EXISTS (SELECT 1 FROM pg_temp.customers WHERE customerid = CAST(:id AS integer))
