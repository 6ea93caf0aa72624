-- Rights of the group roles (create.sql makes the roles). Logins are
-- members of one of them:
--   vlm_operator  what the client's statements need
--   vlm_admin     adds operator accounts and logins
--   vlm_mailgate  what the mail gateway's statements need, nothing more
-- The owners (vlm_owner, vlm_loginowner) have every right on what they own.
-- Administrators are operators too (ownerroles.sql grants the membership).

-- Only the owners create objects in the schema. A login that could would
-- put its own functions or operators beside the built-ins, where any
-- statement that searches the schema may take them. PostgreSQL 15 makes
-- new databases so; a database from an older server or another template
-- may still let everyone. Revoking needs the schema's owner (or a
-- superuser); anyone else is told what to run.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_namespace n, aclexplode(coalesce(n.nspacl, acldefault('n', n.nspowner))) a
                WHERE n.nspname = 'public' AND a.grantee = 0 AND a.privilege_type = 'CREATE') THEN
        IF pg_has_role(current_user, (SELECT nspowner FROM pg_namespace WHERE nspname = 'public'), 'USAGE') THEN
            REVOKE CREATE ON SCHEMA public FROM PUBLIC;
        END IF;
        IF EXISTS (SELECT 1 FROM pg_namespace n, aclexplode(coalesce(n.nspacl, acldefault('n', n.nspowner))) a
                    WHERE n.nspname = 'public' AND a.grantee = 0 AND a.privilege_type = 'CREATE') THEN
            RAISE EXCEPTION 'every login may create objects in schema public'
                USING HINT = 'As the owner of schema public or a superuser, run: REVOKE CREATE ON SCHEMA public FROM PUBLIC;';
        END IF;
    END IF;
END
$$;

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
-- The history columns its statements read; marking the rows of an automatic
-- mail as handled picks them by the writing transaction (xmin). (Older
-- databases gave it the whole table.)
REVOKE SELECT ON tIssueHistory FROM vlm_mailgate;
GRANT SELECT (ActionID, IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, Report, xmin)
    ON tIssueHistory TO vlm_mailgate;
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

-- Besides staging, the mail gateway may attach files, or hand staged files,
-- only to a request that its own transaction has registered (a new
-- request and its files go in one statement) or answered: the
-- transaction wrote the request's registration row or a reply row. The
-- rows' xmin tells; the owner's function reads it.
CREATE OR REPLACE FUNCTION vlm_refuse_file_row() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    IF TG_OP = 'UPDATE' AND OLD.IssueID IS DISTINCT FROM -1 THEN
        RAISE EXCEPTION 'permission denied: only operators move files between requests'
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    IF NEW.IssueID IS DISTINCT FROM -1
       AND NOT EXISTS (SELECT 1 FROM public.tIssueHistory h
                        WHERE h.IssueID = NEW.IssueID AND h.ActionTypeID IN (1, 6)
                          AND h.xmin = CAST(pg_current_xact_id() AS xid)) THEN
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
    WHEN ((OLD.IssueID IS DISTINCT FROM -1 OR NEW.IssueID IS DISTINCT FROM -1)
          AND NOT pg_has_role('vlm_operator', 'USAGE') AND NOT pg_has_role('vlm_owner', 'USAGE'))
    EXECUTE FUNCTION vlm_refuse_file_row();

-- The lock that makes two saves of one operator's grid layouts write one
-- after the other: a row of this table, which only the function below
-- writes or locks, and only for the operator of the calling login. (A lock
-- any login could take, such as an advisory lock, would let one operator
-- stall another's save.)
CREATE TABLE IF NOT EXISTS vlm_layout_locks (
    UserID integer PRIMARY KEY
);
REVOKE ALL ON vlm_layout_locks FROM vlm_operator, vlm_admin, vlm_mailgate;

CREATE OR REPLACE FUNCTION vlm_lock_layouts(user_id integer) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    IF user_id IS DISTINCT FROM public.vlm_current_user() THEN
        RAISE EXCEPTION 'permission denied: an operator saves only its own grid layouts'
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    PERFORM 1 FROM public.vlm_layout_locks WHERE UserID = user_id FOR UPDATE;
    IF NOT FOUND THEN
        -- The first save: a concurrent first save waits here for this one.
        INSERT INTO public.vlm_layout_locks (UserID) VALUES (user_id) ON CONFLICT (UserID) DO NOTHING;
        PERFORM 1 FROM public.vlm_layout_locks WHERE UserID = user_id FOR UPDATE;
    END IF;
END
$$;
REVOKE ALL ON FUNCTION vlm_lock_layouts(integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vlm_lock_layouts(integer) TO vlm_operator;
