-- Drops the list of additional customers of this connection, when there is one.
DROP TABLE IF EXISTS pg_temp.customers
