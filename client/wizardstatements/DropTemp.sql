-- Drops this connection's list of additional customers, when there is one.
DROP TABLE IF EXISTS pg_temp.customers
