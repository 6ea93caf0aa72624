-- Copies a request and its additional customers in one statement. The
-- customers go to the copy that this statement inserted (its own RETURNING
-- value), whatever other connections insert at the same time; the id of
-- the copy is the result.
WITH copy AS (
    INSERT INTO tIssues (UserID, DueDate, CustomerID, Subject, Notes, PriorityID, CategoryID,
                         StartDate, DateEnd, Repeat, RepeatM, TypeID, SLAid)
    SELECT UserID, DueDate, CustomerID, Subject, Notes, PriorityID, CategoryID,
           StartDate, DateEnd, Repeat, RepeatM, TypeID, SLAid
    FROM tIssues WHERE IssueID = :id
    RETURNING IssueID
), clients AS (
    INSERT INTO tIssueClients (IssueID, CustomerID)
    SELECT copy.IssueID, ic.CustomerID
    FROM copy, tIssueClients ic
    WHERE ic.IssueID = :id
)
SELECT IssueID FROM copy
