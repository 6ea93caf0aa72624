-- The version of the database, locked until the upgrade's transaction ends.
SELECT DBVersion FROM SystemSettings FOR UPDATE
