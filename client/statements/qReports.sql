-- The report catalogue, sorted by the reports' names.
SELECT ReportID, ReportName, Notes, FileName, fIssue, fUser, fCategory, fRequestType, fContractor, fPeriod,
       fTOP, fProblem, fCIID
FROM tReports
ORDER BY ReportName
