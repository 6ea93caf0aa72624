-- The change counters of the tables behind the lookup lists that the
-- request list's refresh reads again.
SELECT lower(TableName) AS tablename, Version FROM tListVersions
