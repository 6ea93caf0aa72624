-- Request priorities.
SELECT * FROM tPriorities
