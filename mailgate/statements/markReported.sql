UPDATE tIssueHistory SET Report = 1
 WHERE ActionID = :actionid
