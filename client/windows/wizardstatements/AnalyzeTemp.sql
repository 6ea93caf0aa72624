-- Tells the planner how many additional customers are listed, so that the
-- lists of their requests are read through the customer indexes.
ANALYZE pg_temp.customers
