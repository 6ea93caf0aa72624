-- A comment on request id. Like every history row it carries the
-- responsible operator and the status of the request, not its author;
-- the time comes from the table.
INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes)
VALUES (:id, 5, :userid, :statusid, :notes)
