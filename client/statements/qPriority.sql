-- Request priorities.
SELECT PriorityID, PriorityName
FROM tPriorities
ORDER BY PriorityID
