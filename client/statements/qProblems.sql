-- The problems with the number of requests linked to each. Only problems
-- whose status and priority exist are listed.
SELECT t.ProblemID, t.ProblemName, t.Notes, t.PriorityID, t.ProblemStatusID,
       (SELECT count(1) FROM tIssues i WHERE i.ProblemID = t.ProblemID)::integer AS IssuesQty,
       s.ProblemStatusName, p.PriorityName
FROM tProblems t
INNER JOIN tProblemStatuses s ON t.ProblemStatusID = s.ProblemStatusID
INNER JOIN tPriorities p ON t.PriorityID = p.PriorityID
ORDER BY t.ProblemID
