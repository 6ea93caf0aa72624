-- Request priorities.
SELECT * FROM tPriorities ORDER BY PriorityID
