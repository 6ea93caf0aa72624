-- Problems with their status, priority and number of linked requests.
SELECT t.*,
       (SELECT count(1) FROM tIssues WHERE ProblemID = t.ProblemID) AS IssuesQty,
       s.ProblemStatusName, p.PriorityName
FROM tProblems t
INNER JOIN tProblemStatuses s ON t.ProblemStatusID = s.ProblemStatusID
INNER JOIN tPriorities p ON t.PriorityID = p.PriorityID
ORDER BY t.ProblemID
