-- The version of the database, locked until the transaction of the upgrade ends.
SELECT DBVersion FROM SystemSettings FOR UPDATE
