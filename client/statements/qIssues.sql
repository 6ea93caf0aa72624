-- The request list. Parameter u: the responsible operator, -1 for every
-- operator; parameter c: 0 for every request, any other value for open
-- requests only.
-- Requests without a start or due time come first, as they always did.
-- The joins read tIssues itself, so the planner knows how many rows each
-- step yields. Open requests only: the ids come from the open-request
-- table, one look-up by key each, so that the list costs what the open
-- requests cost; every request (c = 0): the condition falls away when the
-- statement is planned, and the order index serves a page of the list.
SELECT x.UserName AS RegisteredBy, t.*, s.StatusName, s.isClose, u.UserName,
       ltrim(c.CustomerName) AS CustomerName, p.PriorityName, k.CategoryName, ty.TypeName,
       m.ModelName, m.Version, pr.ProblemName,
       1 + (SELECT count(1) FROM tIssueClients ic WHERE ic.IssueID = t.IssueID) AS customersQTY,
       (SELECT count(1) FROM tIssueFiles f WHERE f.IssueID = t.IssueID) AS FilesQTY,
       (SELECT count(1) FROM tIssueHistory h WHERE h.IssueID = t.IssueID) AS EventsQTY
FROM tIssues t
INNER JOIN tStatuses s ON t.StatusID = s.StatusID
INNER JOIN tUsers u ON t.UserID = u.UserID
INNER JOIN tUsers x ON t.RegisteredByUserID = x.UserID
INNER JOIN tCustomers c ON t.CustomerID = c.CustomerID
INNER JOIN tPriorities p ON t.PriorityID = p.PriorityID
INNER JOIN tCategories k ON t.CategoryID = k.CategoryID
INNER JOIN tTypes ty ON t.TypeID = ty.TypeID
INNER JOIN tCIs ci ON t.ProblemCIid = ci.CIid
INNER JOIN tModels m ON ci.ModelID = m.ModelID
INNER JOIN tProblems pr ON t.ProblemID = pr.ProblemID
WHERE (0 = :c OR t.IssueID = ANY (ARRAY(SELECT o.IssueID FROM tOpenIssues o WHERE o.UserID = :u OR :u = -1)))
  AND (s.isClose = 0 OR 0 = :c)
  AND (t.UserID = :u OR :u = -1)
ORDER BY t.StartDate NULLS FIRST, t.DueDate NULLS FIRST, t.PriorityID DESC, t.IssueID
