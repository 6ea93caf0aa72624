-- Rights of the group roles (create.sql makes the roles). Logins are
-- members of one of them:
--   vlm_operator  what the client's statements need
--   vlm_admin     adds operator accounts and logins
--   vlm_mailgate  what the mail gateway's statements need, nothing more
-- The owners (vlm_owner, vlm_loginowner) have every right on what they own.
-- Administrators are operators too (ownerroles.sql grants the membership).

REVOKE ALL ON ALL TABLES IN SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO vlm_operator, vlm_mailgate;

-- Functions the programs' statements and column defaults call.
GRANT EXECUTE ON FUNCTION vlm_now() TO vlm_operator, vlm_mailgate;
GRANT EXECUTE ON FUNCTION vlm_current_user() TO vlm_operator, vlm_mailgate;

-- Operators: requests, comments, attachments, partners, dictionaries,
-- configuration items, reports and their own grid layouts.
GRANT SELECT ON ALL TABLES IN SCHEMA public TO vlm_operator;
REVOKE SELECT ON vlm_trigger_guard FROM vlm_operator;
-- The server fills in who registered a request and when, its number and
-- its closing time; no client changes them afterwards. No login but the
-- owner may write RegisteredByUserID: the request trigger marks its own
-- next occurrence of a repeating request there (tIssues_register).
GRANT INSERT (UserID, Subject, Notes, CustomerID, PriorityID, CategoryID, TypeID, SLAid, StartDate, DueDate,
              DateEnd, Repeat, RepeatM, ProblemID)
    ON tIssues TO vlm_operator;
GRANT UPDATE (UserID, CustomerID, Subject, Notes, StatusID, PriorityID, CategoryID, TypeID, SLAid,
              StartDate, DueDate, Repeat, RepeatM, Points, Solution, ProblemID, ProblemCIid)
    ON tIssues TO vlm_operator;
-- Comments only: no author (the trigger alone names one), not yet mailed.
-- tIssueHistory_client_rows (trigger.sql) refuses other rows and checks
-- the request, operator and status named.
GRANT INSERT (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes) ON tIssueHistory TO vlm_operator;
GRANT INSERT, DELETE ON tIssueClients TO vlm_operator;
GRANT INSERT, UPDATE, DELETE ON
    tIssueFiles, tStatuses, tActionTypes, tSLA, tCustomers, tCustomerContacts, tCommunications,
    tPartnerGroups, tPartnerGroupMembers, tCategories, tProblemStatuses, tModels, tCIstatuses,
    tProblems, tCIs, tReports, uFields
    TO vlm_operator;
-- An operator may edit an account's name and flags, never its login.
GRANT UPDATE (UserName, Level, Notes, Active, CheckNUIssues) ON tUsers TO vlm_operator;
GRANT UPDATE (ReportsPath, LanguageID) ON SystemSettings TO vlm_operator;

-- Administrators: accounts and logins, the database version.
GRANT INSERT, UPDATE, DELETE ON tUsers TO vlm_admin;
GRANT UPDATE ON SystemSettings TO vlm_admin;
GRANT EXECUTE ON FUNCTION updatelogins() TO vlm_admin;

-- The mail gateway: what its statements read and write. It registers
-- requests without a responsible operator, stages files and hands staged
-- files to a request, adds partners and their addresses, and marks history
-- rows handled. Replies reach a request through mailgate_reopenissue().
GRANT SELECT ON tCustomerContacts, tIssueClients, tStatuses, tCategories, tActionTypes, tTypes TO vlm_mailgate;
GRANT SELECT (IssueID, CustomerID, Subject, Notes, Solution, StartDate, DueDate, SLAid, CategoryID, TypeID)
    ON tIssues TO vlm_mailgate;
-- The whole history table: marking the rows of an automatic mail as handled
-- picks them by the writing transaction (xmin), and a system column needs
-- the table's SELECT right.
GRANT SELECT ON tIssueHistory TO vlm_mailgate;
GRANT SELECT (CustomerID, CustomerName) ON tCustomers TO vlm_mailgate;
GRANT SELECT (UserID, UserName) ON tUsers TO vlm_mailgate;
GRANT SELECT (SLAid, SLAname) ON tSLA TO vlm_mailgate;
GRANT SELECT (FileID, IssueID) ON tIssueFiles TO vlm_mailgate;
GRANT INSERT (UserID, Subject, Notes, CustomerID) ON tIssues TO vlm_mailgate;
GRANT INSERT (IssueID, FileName, FileImage), UPDATE (IssueID) ON tIssueFiles TO vlm_mailgate;
GRANT INSERT (CustomerName, Active) ON tCustomers TO vlm_mailgate;
GRANT INSERT (CommunicationID, SendEmail, CustomerID, Value) ON tCustomerContacts TO vlm_mailgate;
GRANT UPDATE (Report) ON tIssueHistory TO vlm_mailgate;
GRANT EXECUTE ON FUNCTION mailgate_reopenissue(integer, varchar, integer[]) TO vlm_mailgate;

-- Rows that column rights cannot tell apart. Operators add only comments
-- to the history (the trigger writes every other kind); the mail gateway
-- registers requests without a responsible operator, and the files it
-- adds or hands over are staged ones (IssueID -1). The owner (the
-- trigger and the definer functions) and superusers are not limited.
-- (vlm_refuse_row is made by trigger.sql.)

DROP TRIGGER IF EXISTS tIssues_responsible ON tIssues;
CREATE TRIGGER tIssues_responsible
    BEFORE INSERT ON tIssues
    FOR EACH ROW
    WHEN (NEW.UserID IS DISTINCT FROM 0
          AND NOT pg_has_role('vlm_operator', 'USAGE') AND NOT pg_has_role('vlm_owner', 'USAGE'))
    EXECUTE FUNCTION vlm_refuse_row('only operators register requests with a responsible operator');

-- Besides staging, the mail gateway may attach files only to a request that
-- its own transaction has just registered (a new request and its files go
-- in one statement). The row's xmin tells; reading it needs the whole
-- table's rights, hence the owner's.
CREATE OR REPLACE FUNCTION vlm_refuse_file_row() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = public, pg_temp
    AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM tIssues i
                    WHERE i.IssueID = NEW.IssueID AND i.xmin = CAST(pg_current_xact_id() AS xid)) THEN
        RAISE EXCEPTION 'permission denied: only operators attach files to a request directly'
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION vlm_refuse_file_row() FROM PUBLIC;

DROP TRIGGER IF EXISTS tIssueFiles_staged_insert ON tIssueFiles;
CREATE TRIGGER tIssueFiles_staged_insert
    BEFORE INSERT ON tIssueFiles
    FOR EACH ROW
    WHEN (NEW.IssueID IS DISTINCT FROM -1
          AND NOT pg_has_role('vlm_operator', 'USAGE') AND NOT pg_has_role('vlm_owner', 'USAGE'))
    EXECUTE FUNCTION vlm_refuse_file_row();

DROP TRIGGER IF EXISTS tIssueFiles_staged_update ON tIssueFiles;
CREATE TRIGGER tIssueFiles_staged_update
    BEFORE UPDATE OF IssueID ON tIssueFiles
    FOR EACH ROW
    WHEN (OLD.IssueID IS DISTINCT FROM -1
          AND NOT pg_has_role('vlm_operator', 'USAGE') AND NOT pg_has_role('vlm_owner', 'USAGE'))
    EXECUTE FUNCTION vlm_refuse_row('only operators move files between requests');
