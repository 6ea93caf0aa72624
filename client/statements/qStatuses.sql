-- Request statuses.
SELECT StatusID, StatusName, isClose
FROM tStatuses
ORDER BY StatusName NULLS FIRST, StatusID
