-- The additional customers of the request being registered; lives as long
-- as this connection.
CREATE TEMP TABLE customers (customerid integer)
