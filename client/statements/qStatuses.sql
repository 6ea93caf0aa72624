-- Request statuses.
SELECT * FROM tStatuses ORDER BY StatusName
