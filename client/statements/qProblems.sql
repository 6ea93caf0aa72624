-- The problems with the number of requests linked to each. Only problems
-- whose status and priority exist are listed. Row 0 stands for "no
-- problem": it counts nothing, so the list does not read every request
-- that has no problem each time it is opened.
SELECT t.ProblemID, t.ProblemName, t.Notes, t.PriorityID, t.ProblemStatusID,
       CASE WHEN t.ProblemID = 0 THEN 0
            ELSE (SELECT count(1) FROM tIssues i WHERE i.ProblemID = t.ProblemID)::integer
       END AS IssuesQty,
       s.ProblemStatusName, p.PriorityName
FROM tProblems t
INNER JOIN tProblemStatuses s ON t.ProblemStatusID = s.ProblemStatusID
INNER JOIN tPriorities p ON t.PriorityID = p.PriorityID
ORDER BY t.ProblemID
