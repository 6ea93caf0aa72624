-- Configuration-item statuses.
SELECT CIStatusID, CIStatus
FROM tCIstatuses
ORDER BY CIStatusID
