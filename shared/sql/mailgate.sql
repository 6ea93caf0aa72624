-- Reply handling of the mail gateway: one call per mail that answers a
-- request. A closed request is reopened (the request trigger writes its
-- status row), the mail text becomes a history row of type 6, and the
-- files staged for this mail move to the request, with a row of type 7
-- when there were any. Files staged for other mails stay staged.
--
-- The gateway may not change requests itself: this function runs with the
-- owner's rights and does only the above, on an existing request.
CREATE OR REPLACE FUNCTION mailgate_reopenissue(issue_id integer, mail_text varchar, file_ids integer[])
    RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
DECLARE
    moved integer;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM public.tIssues WHERE IssueID = issue_id) THEN
        RAISE EXCEPTION 'request % does not exist', issue_id USING ERRCODE = 'no_data_found';
    END IF;
    UPDATE public.tIssues i SET StatusID = 6
      FROM public.tStatuses s
     WHERE i.StatusID = s.StatusID AND s.isClose = 1 AND i.IssueID = issue_id;
    IF length(rtrim(mail_text)) > 0 THEN
        INSERT INTO public.tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes)
        SELECT issue_id, 6, i.UserID, i.StatusID, left(mail_text, 1000)
          FROM public.tIssues i
         WHERE i.IssueID = issue_id;
    END IF;
    UPDATE public.tIssueFiles SET IssueID = issue_id
     WHERE IssueID = -1 AND FileID = ANY (file_ids);
    GET DIAGNOSTICS moved = ROW_COUNT;
    IF moved > 0 THEN
        INSERT INTO public.tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes)
        SELECT issue_id, 7, i.UserID, i.StatusID, ''
          FROM public.tIssues i
         WHERE i.IssueID = issue_id;
    END IF;
END
$$;
