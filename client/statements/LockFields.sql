-- Serialises the replacement of the grid layouts of one operator: two
-- workstations of the same operator closing at once write one after the
-- other. Held until the end of the transaction; advisory lock class 1108
-- is kept for grid layouts.
SELECT pg_advisory_xact_lock(1108, CAST(:userid AS integer))
