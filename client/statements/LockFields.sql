-- Serialises the replacement of the grid layouts of one operator: two
-- workstations of the same operator closing at once write one after the
-- other. Held until the end of the transaction; only the login of that
-- operator can take it (vlm_lock_layouts).
SELECT vlm_lock_layouts(CAST(:userid AS integer))
