-- Reply handling of the mail gateway: one call per mail that answers a
-- request. A closed request is reopened (the request trigger writes its
-- status row), the mail text becomes a history row of type 6, and the
-- files staged for this mail move to the request, with a row of type 7
-- when there were any. Files staged for other mails stay staged.
CREATE OR REPLACE FUNCTION mailgate_reopenissue(issue_id integer, mail_text varchar, file_ids integer[])
    RETURNS void
    LANGUAGE plpgsql
    SET search_path = public, pg_temp
    AS $$
DECLARE
    moved integer;
BEGIN
    UPDATE tIssues i SET StatusID = 6
      FROM tStatuses s
     WHERE i.StatusID = s.StatusID AND s.isClose = 1 AND i.IssueID = issue_id;
    IF length(rtrim(mail_text)) > 0 THEN
        INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes)
        SELECT issue_id, 6, i.UserID, i.StatusID, left(mail_text, 1000)
          FROM tIssues i
         WHERE i.IssueID = issue_id;
    END IF;
    UPDATE tIssueFiles SET IssueID = issue_id
     WHERE IssueID = -1 AND FileID = ANY (file_ids);
    GET DIAGNOSTICS moved = ROW_COUNT;
    IF moved > 0 THEN
        INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes)
        SELECT issue_id, 7, i.UserID, i.StatusID, ''
          FROM tIssues i
         WHERE i.IssueID = issue_id;
    END IF;
END
$$;
