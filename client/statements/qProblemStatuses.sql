-- Problem statuses.
SELECT ProblemStatusID, ProblemStatusName
FROM tProblemStatuses
ORDER BY ProblemStatusID
