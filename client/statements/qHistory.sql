-- The history of request id. username and statusname are the responsible
-- operator and the status after the action; RegisteredBy is the operator
-- whose login caused it (empty on comments and mail rows). Rows written by
-- one statement share their time, ActionID keeps their order.
SELECT u.UserName, s.StatusName, a.ActionName, x.UserName AS RegisteredBy,
       h.IssueID, h.ActionID, h.ActionDateTime, h.ActionTypeID, h.NewUserID, h.NewStatusID,
       h.Notes, h.RegisteredByUserID
FROM tIssueHistory h
LEFT JOIN tUsers u ON u.UserID = h.NewUserID
LEFT JOIN tUsers x ON x.UserID = h.RegisteredByUserID
LEFT JOIN tStatuses s ON s.StatusID = h.NewStatusID
LEFT JOIN tActionTypes a ON a.ActionTypeID = h.ActionTypeID
WHERE h.IssueID = :id
ORDER BY h.ActionDateTime, h.ActionID
