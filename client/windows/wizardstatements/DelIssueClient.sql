-- Removes customer (id) from the additional customers.
DELETE FROM pg_temp.customers WHERE customerid = :id
