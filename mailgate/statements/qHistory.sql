SELECT t.ActionID, t.IssueID, x.Subject, t.Notes AS actionNotes, t.NewStatusID, s.StatusName, u.UserName,
       s.isClose, t.Report, x.Solution, tt.SendReport,
       tt.ActionName, x.DueDate, x.StartDate, x.Notes, sl.SLAname, ca.CategoryName, ty.TypeName
  FROM tIssueHistory t
  LEFT JOIN tStatuses s ON t.NewStatusID = s.StatusID
  LEFT JOIN tUsers u ON t.NewUserID = u.UserID
  LEFT JOIN tIssues x ON x.IssueID = t.IssueID
  LEFT JOIN tCustomers c ON x.CustomerID = c.CustomerID
  LEFT JOIN tCategories ca ON ca.CategoryID = x.CategoryID
  LEFT JOIN tActionTypes tt ON t.ActionTypeID = tt.ActionTypeID
  LEFT JOIN tSLA sl ON x.SLAid = sl.SLAid
  LEFT JOIN tTypes ty ON ty.TypeID = x.TypeID
 WHERE t.Report = 0
 ORDER BY t.ActionID
