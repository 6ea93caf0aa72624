-- A new request; the request trigger writes its registration.
INSERT INTO tIssues (UserID, Subject, Notes, CustomerID, PriorityID, CategoryID, Repeat, DueDate, TypeID,
                     RepeatM, StartDate, SLAid, ProblemID)
VALUES (:userid, :subj, :notes, :custid, :prior, :cat, :repeat, :duedate, :type, :repeatM, :sd, :sla, :problemid)
RETURNING IssueID AS id
