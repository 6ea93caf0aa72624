UPDATE tIssueHistory SET Report = 1
 WHERE ActionID = ANY (CAST(:actionids AS integer[]))
