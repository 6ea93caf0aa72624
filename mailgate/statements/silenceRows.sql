UPDATE tIssueHistory SET Report = 1
 WHERE IssueID = :issue AND Report = 0
   AND xmin = CAST(pg_current_xact_id() AS xid)
