-- The request trigger: history rows, service-level times, closing time and
-- the next occurrence of a repeating request. Run by create.sql and by the
-- administration tool's upgrade, so it replaces whatever it finds.

-- The operator whose login runs the statement, 0 when the login has no row.
-- PL/pgSQL keeps its plan for the whole session; an SQL function with a
-- sub-select would be planned anew in every statement that calls it.
CREATE OR REPLACE FUNCTION vlm_current_user() RETURNS integer
    LANGUAGE plpgsql STABLE
    SET search_path = public, pg_temp
    AS $$
BEGIN
    RETURN coalesce((SELECT UserID FROM tUsers
                      WHERE LoginName <> ''
                        AND lower(LoginName) = lower(session_user::text COLLATE "default")), 0);
END
$$;

-- The request trigger's own changes of tIssues do not fire it again. While
-- it makes them, a row names the backend and the transaction here; only
-- the owner writes this table, so no login can produce the mark (a trigger
-- depth or a session setting anyone could). The row lives only while the
-- trigger's own statements run.
CREATE UNLOGGED TABLE IF NOT EXISTS vlm_trigger_guard (
    pid  integer NOT NULL,
    xact xid8 NOT NULL,
    PRIMARY KEY (pid, xact)
);

-- True inside the request trigger's own changes. The triggers ask only when
-- they run nested in another trigger: at the first level the statement is
-- a client's own. PL/pgSQL keeps the plan for the session.
CREATE OR REPLACE FUNCTION vlm_own_change() RETURNS boolean
    LANGUAGE plpgsql STABLE
    SET search_path = public, pg_temp
    AS $$
BEGIN
    RETURN EXISTS (SELECT 1 FROM vlm_trigger_guard WHERE pid = pg_backend_pid() AND xact = pg_current_xact_id());
END
$$;

-- The date of the next occurrence: steps of `step_days` days (fractions
-- included) each followed by `step_months` calendar months; one step when
-- the date is not before `present`, else as many as it takes to reach the
-- present. The stepping always ends: a step that would not move the date
-- forward is not made, and at most 100,000 steps are made.
-- (It calls only built-in functions, so it needs no search_path of its own.)
CREATE OR REPLACE FUNCTION vlm_next_occurrence(d timestamp, step_days double precision,
                                               step_months integer, present timestamp)
    RETURNS timestamp
    LANGUAGE plpgsql IMMUTABLE
    AS $$
DECLARE
    step interval := step_days * interval '1 day';
    step_seconds double precision;
    k bigint;
    next_d timestamp;
    n integer := 0;
BEGIN
    IF d IS NULL THEN
        RETURN NULL;
    END IF;
    IF d >= present THEN
        RETURN d + step + make_interval(months => step_months);
    END IF;
    IF step_months = 0 THEN
        -- Steps of a fixed length: count them instead of making them one by one.
        step_seconds := extract(epoch FROM step);
        IF step_seconds <= 0 THEN
            RETURN d;
        END IF;
        k := greatest(1, ceil(extract(epoch FROM present - d) / step_seconds)::bigint);
        WHILE d + k * step < present LOOP
            k := k + 1;
        END LOOP;
        WHILE k > 1 AND d + (k - 1) * step >= present LOOP
            k := k - 1;
        END LOOP;
        RETURN d + k * step;
    END IF;
    -- Calendar months: the day of the month may drift, so step one by one.
    LOOP
        next_d := d + step + make_interval(months => step_months);
        EXIT WHEN next_d <= d;
        d := next_d;
        n := n + 1;
        EXIT WHEN d >= present OR n >= 100000;
    END LOOP;
    RETURN d;
END
$$;

-- The service level a request gets: its own, or for -1 its customer's when
-- the customer names an existing one. `use_sla` is true when the request's
-- times are to be derived from it (a level above 0 with a row). The server
-- inlines this function into the statements that call it; its tables are
-- named with their schema so that it means the same on any path.
CREATE OR REPLACE FUNCTION vlm_request_sla(request_sla integer, customer integer)
    RETURNS TABLE (sla_id integer, rt double precision, frt double precision, use_sla boolean)
    LANGUAGE sql STABLE ROWS 1
    AS $$
        SELECT coalesce(cs.SLAid, request_sla),
               coalesce(cs.ReactionTime, own.ReactionTime),
               coalesce(cs.FullRestoreTime, own.FullRestoreTime),
               coalesce(cs.SLAid, own.SLAid) > 0
          FROM (SELECT 1) one
          LEFT JOIN public.tSLA own ON own.SLAid = request_sla AND request_sla > 0
          LEFT JOIN (public.tCustomers c JOIN public.tSLA cs ON cs.SLAid = c.SLAid)
                 ON request_sla = -1 AND c.CustomerID = customer
    $$;

-- References of the history. A history row names its request, its action
-- type, two operators and a status; the request trigger writes nearly
-- every row from values that tIssues' own keys have just checked, so the
-- history has no foreign keys (each would cost a look-up and a row lock
-- per row written). Instead, the rows the history names cannot be deleted
-- or change their key while it names them (tIssueHistory_refs below), and
-- rows that other logins add are checked as a key would check them
-- (tIssueHistory_client_rows below). The errors are those of a key.
-- Unlike a key, the check of a deletion takes no lock against the rows the
-- request trigger is writing at that moment: an operator account deleted
-- while its own change is being registered, or an action type deleted
-- while the first row of its kind is written, may leave that history row
-- naming nothing, which the history (read with left joins) shows without
-- a name. Requests, and operators and statuses that requests name, are
-- kept by the requests' own keys and row locks; rows that clients add lock
-- what they name.
ALTER TABLE tIssueHistory
    DROP CONSTRAINT IF EXISTS tissuehistory_issueid_fkey,
    DROP CONSTRAINT IF EXISTS tissuehistory_actiontypeid_fkey,
    DROP CONSTRAINT IF EXISTS tissuehistory_newuserid_fkey,
    DROP CONSTRAINT IF EXISTS tissuehistory_newstatusid_fkey,
    DROP CONSTRAINT IF EXISTS tissuehistory_registeredbyuserid_fkey;
-- It served only that key's check when an operator row was deleted.
DROP INDEX IF EXISTS tIssueHistory_registeredby;

-- After a row of tIssues, tActionTypes, tUsers or tStatuses was deleted or
-- got another key: refused while the history names the old key and no row
-- of the table has it now (checked at the end of the statement, so keys
-- may be swapped). The trigger's arguments name the table's key column,
-- then the history's columns that refer to it.
CREATE OR REPLACE FUNCTION vlm_history_refs() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = public, pg_temp
    AS $$
DECLARE
    old_key integer := (to_jsonb(OLD) ->> TG_ARGV[0])::integer;
    named boolean;
BEGIN
    EXECUTE format('SELECT EXISTS (SELECT 1 FROM %I.%I WHERE %I = $1)', TG_TABLE_SCHEMA, TG_TABLE_NAME, TG_ARGV[0])
       INTO named USING old_key;
    IF named THEN
        RETURN NULL;
    END IF;
    -- Unlike a key's check, this one sees only the rows of its snapshot: in
    -- a transaction that keeps one snapshot it could miss rows written since.
    IF current_setting('transaction_isolation') <> 'read committed' THEN
        RAISE EXCEPTION 'a row that the request history may name can be removed only at isolation level read committed'
            USING ERRCODE = 'object_not_in_prerequisite_state';
    END IF;
    FOR i IN 1 .. TG_NARGS - 1 LOOP
        EXECUTE format('SELECT EXISTS (SELECT 1 FROM tIssueHistory WHERE %I = $1)', TG_ARGV[i])
           INTO named USING old_key;
        IF named THEN
            RAISE EXCEPTION 'update or delete on table "%" violates foreign key constraint "tissuehistory_%_fkey" on table "tissuehistory"',
                            TG_TABLE_NAME, TG_ARGV[i]
                USING ERRCODE = 'foreign_key_violation',
                      DETAIL = format('Key (%s)=(%s) is still referenced from table "tissuehistory".',
                                      TG_ARGV[0], old_key);
        END IF;
    END LOOP;
    RETURN NULL;
END
$$;

DROP TRIGGER IF EXISTS tIssueHistory_refs ON tIssues;
CREATE TRIGGER tIssueHistory_refs
    AFTER DELETE OR UPDATE OF IssueID ON tIssues
    FOR EACH ROW EXECUTE FUNCTION vlm_history_refs('issueid', 'issueid');
DROP TRIGGER IF EXISTS tIssueHistory_refs ON tActionTypes;
CREATE TRIGGER tIssueHistory_refs
    AFTER DELETE OR UPDATE OF ActionTypeID ON tActionTypes
    FOR EACH ROW EXECUTE FUNCTION vlm_history_refs('actiontypeid', 'actiontypeid');
DROP TRIGGER IF EXISTS tIssueHistory_refs ON tStatuses;
CREATE TRIGGER tIssueHistory_refs
    AFTER DELETE OR UPDATE OF StatusID ON tStatuses
    FOR EACH ROW EXECUTE FUNCTION vlm_history_refs('statusid', 'newstatusid');
DROP TRIGGER IF EXISTS tIssueHistory_refs ON tUsers;
CREATE TRIGGER tIssueHistory_refs
    AFTER DELETE OR UPDATE OF UserID ON tUsers
    FOR EACH ROW EXECUTE FUNCTION vlm_history_refs('userid', 'newuserid', 'registeredbyuserid');

-- A history row that a client adds: a comment without an author, naming a
-- request, operator and status that exist. The history has no foreign keys
-- (see above), so the references are checked here as a key would
-- check them: the rows named are locked against deletion until the
-- transaction ends, and the errors are a key's.
CREATE OR REPLACE FUNCTION tIssueHistory_client_row() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = public, pg_temp
    AS $$
DECLARE
    ref record;
    key_value integer;
    present boolean;
BEGIN
    IF NEW.ActionTypeID IS DISTINCT FROM 5 OR NEW.RegisteredByUserID IS NOT NULL THEN
        RAISE EXCEPTION 'permission denied: only comments without an author may be added to the history'
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    FOR ref IN
        SELECT * FROM (VALUES ('issueid', 'tissues', 'issueid'), ('actiontypeid', 'tactiontypes', 'actiontypeid'),
                              ('newuserid', 'tusers', 'userid'), ('newstatusid', 'tstatuses', 'statusid'))
                      AS r (history_column, key_table, key_column)
    LOOP
        key_value := (to_jsonb(NEW) ->> ref.history_column)::integer;
        CONTINUE WHEN key_value IS NULL;
        EXECUTE format('SELECT EXISTS (SELECT 1 FROM %I WHERE %I = $1 FOR KEY SHARE)', ref.key_table, ref.key_column)
           INTO present USING key_value;
        IF NOT present THEN
            RAISE EXCEPTION 'insert or update on table "tissuehistory" violates foreign key constraint "tissuehistory_%_fkey"',
                            ref.history_column
                USING ERRCODE = 'foreign_key_violation',
                      DETAIL = format('Key (%s)=(%s) is not present in table "%s".',
                                      ref.history_column, key_value, ref.key_table);
        END IF;
    END LOOP;
    RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION tIssueHistory_client_row() FROM PUBLIC;

DROP TRIGGER IF EXISTS tIssueHistory_client_rows ON tIssueHistory;
CREATE TRIGGER tIssueHistory_client_rows
    BEFORE INSERT ON tIssueHistory
    FOR EACH ROW
    WHEN (NOT pg_has_role('vlm_owner', 'USAGE'))
    EXECUTE FUNCTION tIssueHistory_client_row();

-- The trigger functions below keep one plan per statement for the session
-- (plan_cache_mode): every statement reads other tables by key and the
-- statement's rows through arrays, so the plan fits one row and ten
-- thousand alike, and planning anew for each call would cost more than the
-- statement.

-- Refuses the row with "permission denied: " and the trigger's argument
-- (for rows that column rights cannot tell apart, see roles.sql).
CREATE OR REPLACE FUNCTION vlm_refuse_row() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path = public, pg_temp
    AS $$
BEGIN
    RAISE EXCEPTION 'permission denied: %', TG_ARGV[0] USING ERRCODE = 'insufficient_privilege';
END
$$;

-- Operator ids are 0 (nobody) or above (create.sql); a database made
-- before that rule gets it for new rows.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'tusers'::regclass AND conname = 'tusers_userid_check') THEN
        ALTER TABLE tUsers ADD CONSTRAINT tusers_userid_check CHECK (UserID >= 0) NOT VALID;
    END IF;
END
$$;

-- A new request: its registering user and service-level times, set on the
-- row before it is stored (so that registering a request writes it only
-- once), its registration row and, while its status is an open one, its
-- row in tOpenIssues. The status row stays locked (FOR SHARE) until the
-- transaction ends, so that a change of that status's isClose waits for it
-- (see openissues.sql).
--
-- The next occurrence of a repeating request, which tIssues_log_history
-- inserts itself, comes with RegisteredByUserID = -1 - its registering
-- user (operator ids are not negative): no login but the owner may write
-- that column (roles.sql), so the mark cannot come from a client. Its rows
-- are written where it is made.
--
-- The rows are written before the request: an insert that fails later
-- takes them back with it.
CREATE OR REPLACE FUNCTION tIssues_register() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = public, pg_temp
    SET plan_cache_mode = force_generic_plan
    AS $$
DECLARE
    s record;
BEGIN
    IF NEW.RegisteredByUserID < 0 THEN
        NEW.RegisteredByUserID := -1 - NEW.RegisteredByUserID;
        RETURN NEW;
    END IF;
    -- The operator of the login, as vlm_current_user() gives it: written out,
    -- as a call would cost more than the lookup.
    SELECT coalesce((SELECT UserID FROM tUsers
                      WHERE LoginName <> ''
                        AND lower(LoginName) = lower(session_user::text COLLATE "default")), 0) AS cur_user,
           l.*
      INTO s
      FROM vlm_request_sla(NEW.SLAid, NEW.CustomerID) l;
    NEW.RegisteredByUserID := s.cur_user;
    IF s.use_sla THEN
        NEW.SLAid := s.sla_id;
        NEW.StartDate := NEW.ReceivedOn + trunc(s.rt)::integer * interval '1 minute';
        NEW.DueDate := NEW.ReceivedOn + trunc(s.frt)::integer * interval '1 minute';
    END IF;
    -- A number that another request holds writes nothing: the insert fails,
    -- or an ON CONFLICT clause leaves the request out.
    WITH fresh AS MATERIALIZED (
        SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM tIssues WHERE IssueID = NEW.IssueID)
    ), status AS MATERIALIZED (
        SELECT isClose FROM tStatuses WHERE StatusID = NEW.StatusID FOR SHARE
    ), registration AS (
        INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
        SELECT NEW.IssueID, 1, NEW.UserID, NEW.StatusID, '', s.cur_user FROM fresh
    )
    INSERT INTO tOpenIssues (IssueID, UserID)
    SELECT NEW.IssueID, NEW.UserID FROM status, fresh WHERE status.isClose = 0
    ON CONFLICT (IssueID) DO UPDATE SET UserID = EXCLUDED.UserID;
    RETURN NEW;
END
$$;

-- The closing time of a request that goes into a closing status, set on
-- the row before it is stored (the trigger fires only when the status
-- changes).
CREATE OR REPLACE FUNCTION tIssues_closing_time() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = public, pg_temp
    SET plan_cache_mode = force_generic_plan
    AS $$
BEGIN
    IF pg_trigger_depth() > 1 THEN
        IF vlm_own_change() THEN
            RETURN NEW;
        END IF;
    END IF;
    IF (SELECT isClose FROM tStatuses WHERE StatusID = NEW.StatusID) = 1 THEN
        NEW.DateEnd := vlm_now();
    END IF;
    RETURN NEW;
END
$$;

-- The history rows of an update, service-level times of changed requests
-- and the next occurrence of a repeating request that was closed.
CREATE OR REPLACE FUNCTION tIssues_log_history() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = public, pg_temp
    SET plan_cache_mode = force_generic_plan
    AS $$
DECLARE
    new_rows tIssues[];
    old_rows tIssues[];
    n tIssues;
    o tIssues;
    -- History rows to write: the step of the order they belong to (for a
    -- field change also the number of its prefix text), the request, the
    -- action type, the operator and status it shows and the old value.
    h_step integer[];
    h_issue integer[];
    h_kind integer[];
    h_user integer[];
    h_status integer[];
    h_old text[];
    fields integer;
    old_name_row record;
    cur_user integer;
    sla_id integer;
    rt double precision;
    frt double precision;
    renumbered integer[];
    sla_pending integer[];
    stamped integer := 0;
    closed_id integer;
    closed_repeats boolean;
    closed record;
    dd timestamp;
    sd timestamp;
    present timestamp;
BEGIN
    IF pg_trigger_depth() > 1 THEN
        IF vlm_own_change() THEN
            RETURN NULL;
        END IF;
    END IF;

    -- Old and new rows, paired by their place in the transition tables (the
    -- server writes both in step, one pair per changed row).
    SELECT ARRAY(SELECT x::tIssues FROM inserted x), ARRAY(SELECT x::tIssues FROM deleted x)
      INTO new_rows, old_rows;
    FOR r IN 1 .. cardinality(new_rows) LOOP
        n := new_rows[r];
        o := old_rows[r];
        IF n.IssueID <> o.IssueID THEN
            -- A request that got a new number counts as a new one.
            h_step := h_step || 0; h_issue := h_issue || n.IssueID; h_kind := h_kind || 1;
            h_user := h_user || n.UserID; h_status := h_status || n.StatusID::integer;
            h_old := h_old || NULL::text;
            renumbered := renumbered || n.IssueID;
        ELSE
            -- Field changes, each with the old value. Text is compared
            -- without regard to letter case and to trailing blanks; where the
            -- old id names no row, no row is written.
            IF rtrim(lower(o.Subject)) <> rtrim(lower(n.Subject)) THEN
                h_step := h_step || 1; h_old := h_old || o.Subject::text;
            END IF;
            IF rtrim(lower(o.Notes)) <> rtrim(lower(n.Notes)) THEN
                h_step := h_step || 2; h_old := h_old || o.Notes::text;
            END IF;
            IF o.DueDate <> n.DueDate AND o.SLAid <> -1 THEN
                h_step := h_step || 4; h_old := h_old || to_char(o.DueDate, 'DD.MM.YYYY');
            END IF;
            -- The names of the old customer, priority, type and category (rows
            -- are put in order below).
            IF o.CustomerID <> n.CustomerID OR o.PriorityID <> n.PriorityID
               OR o.TypeID <> n.TypeID OR o.CategoryID <> n.CategoryID THEN
                FOR old_name_row IN
                    SELECT 3 AS step, CustomerName::text AS name FROM tCustomers
                     WHERE CustomerID = o.CustomerID AND o.CustomerID <> n.CustomerID
                    UNION ALL
                    SELECT 5, PriorityName FROM tPriorities WHERE PriorityID = o.PriorityID AND o.PriorityID <> n.PriorityID
                    UNION ALL
                    SELECT 6, TypeName FROM tTypes WHERE TypeID = o.TypeID AND o.TypeID <> n.TypeID
                    UNION ALL
                    SELECT 7, CategoryName FROM tCategories WHERE CategoryID = o.CategoryID AND o.CategoryID <> n.CategoryID
                LOOP
                    h_step := h_step || old_name_row.step; h_old := h_old || old_name_row.name;
                END LOOP;
            END IF;
            fields := coalesce(cardinality(h_step), 0) - coalesce(cardinality(h_kind), 0);
            FOR k IN 1 .. fields LOOP
                h_issue := h_issue || n.IssueID; h_kind := h_kind || 4;
                h_user := h_user || n.UserID; h_status := h_status || n.StatusID::integer;
            END LOOP;
            -- Responsible operator changed: the row carries the status before
            -- the statement.
            IF o.UserID <> n.UserID THEN
                h_step := h_step || 8; h_issue := h_issue || n.IssueID; h_kind := h_kind || 2;
                h_user := h_user || n.UserID; h_status := h_status || o.StatusID::integer;
                h_old := h_old || NULL::text;
            END IF;
            IF o.StatusID <> n.StatusID THEN
                h_step := h_step || 9; h_issue := h_issue || n.IssueID; h_kind := h_kind || 3;
                h_user := h_user || n.UserID; h_status := h_status || n.StatusID::integer;
                h_old := h_old || NULL::text;
                -- Its closing time was set if the new status closes.
                IF (SELECT isClose FROM tStatuses WHERE StatusID = n.StatusID) = 1 THEN
                    stamped := stamped + 1;
                    closed_id := n.IssueID;
                    closed_repeats := coalesce(n.Repeat, 0) > 0 OR coalesce(n.RepeatM, 0) > 0;
                END IF;
            END IF;
        END IF;

        -- Service-level times, recomputed on every update of a request with a
        -- service level; rows that already hold the result are left alone.
        -- (The level as vlm_request_sla gives it: one statement for each kind.)
        sla_id := NULL;
        IF n.SLAid > 0 THEN
            SELECT l.SLAid, l.ReactionTime, l.FullRestoreTime INTO sla_id, rt, frt
              FROM tSLA l WHERE l.SLAid = n.SLAid;
        ELSIF n.SLAid = -1 THEN
            SELECT l.SLAid, l.ReactionTime, l.FullRestoreTime INTO sla_id, rt, frt
              FROM tCustomers c JOIN tSLA l ON l.SLAid = c.SLAid WHERE c.CustomerID = n.CustomerID;
        END IF;
        IF sla_id > 0
           AND (n.SLAid, n.StartDate, n.DueDate) IS DISTINCT FROM
               (sla_id, (n.ReceivedOn + trunc(rt)::integer * interval '1 minute')::timestamp(3),
                (n.ReceivedOn + trunc(frt)::integer * interval '1 minute')::timestamp(3)) THEN
            sla_pending := sla_pending || n.IssueID;
        END IF;
    END LOOP;

    -- The history rows in one insert, in the order of the steps, by request
    -- within a step. A field change's text is its prefix in the database's
    -- language (step n has prefix n) followed by the old value.
    IF cardinality(h_step) = 1 THEN
        -- One row (a one-field change, a lone close): the same row, without
        -- unnesting and sorting.
        INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
        VALUES (h_issue[1], h_kind[1], h_user[1], h_status[1],
                CASE WHEN h_kind[1] = 4
                     THEN left((SELECT m.Message FROM sMessages m
                                 WHERE m.MessageID = h_step[1]
                                   AND m.LanguageID = (SELECT LanguageID FROM SystemSettings)) || h_old[1], 1000)
                     ELSE '' END,
                -- the operator of the login, as vlm_current_user() gives it
                coalesce((SELECT UserID FROM tUsers
                           WHERE LoginName <> ''
                             AND lower(LoginName) = lower(session_user::text COLLATE "default")), 0))
        RETURNING RegisteredByUserID INTO cur_user;
    ELSIF cardinality(h_step) > 1 THEN
        INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
        SELECT h.issue, h.kind, h.usr, h.status,
               CASE WHEN h.kind = 4
                    THEN left((SELECT m.Message FROM sMessages m
                                WHERE m.MessageID = h.step
                                  AND m.LanguageID = (SELECT LanguageID FROM SystemSettings)) || h.old, 1000)
                    ELSE '' END,
               -- the operator of the login, as vlm_current_user() gives it
               coalesce((SELECT UserID FROM tUsers
                          WHERE LoginName <> ''
                            AND lower(LoginName) = lower(session_user::text COLLATE "default")), 0)
          FROM unnest(h_step, h_issue, h_kind, h_user, h_status, h_old)
               WITH ORDINALITY h (step, issue, kind, usr, status, old, n)
         ORDER BY h.step, h.issue, h.n;
    END IF;

    -- The trigger's own changes of tIssues are marked (vlm_trigger_guard).
    IF cardinality(renumbered) > 0 OR cardinality(sla_pending) > 0 THEN
        INSERT INTO vlm_trigger_guard (pid, xact) VALUES (pg_backend_pid(), pg_current_xact_id());
        IF cardinality(renumbered) > 0 THEN
            UPDATE tIssues SET RegisteredByUserID = vlm_current_user() WHERE IssueID = ANY (renumbered);
        END IF;
        IF cardinality(sla_pending) > 0 THEN
            UPDATE tIssues t
               SET (SLAid, StartDate, DueDate) =
                   (SELECT s.sla_id, t.ReceivedOn + trunc(s.rt)::integer * interval '1 minute',
                           t.ReceivedOn + trunc(s.frt)::integer * interval '1 minute'
                      FROM vlm_request_sla(t.SLAid, t.CustomerID) s)
             WHERE t.IssueID = ANY (sla_pending);
        END IF;
        DELETE FROM vlm_trigger_guard WHERE pid = pg_backend_pid() AND xact = pg_current_xact_id();
    END IF;

    -- Next occurrence, when exactly one request was closed and it repeats.
    -- An empty repetition step counts as none. (The trigger's own changes
    -- above leave Repeat and RepeatM as they are, but may have moved the
    -- dates.) A lone history row gave the registering user (cur_user).
    IF stamped = 1 AND closed_repeats THEN
        SELECT coalesce(Repeat, 0) AS rd, coalesce(RepeatM, 0) AS rm, DueDate, StartDate, UserID, StatusID
          INTO closed
          FROM tIssues WHERE IssueID = closed_id;
        IF closed.rd > 0 OR closed.rm > 0 THEN
            present := vlm_now();
            dd := vlm_next_occurrence(closed.DueDate, closed.rd, closed.rm, present);
            sd := vlm_next_occurrence(closed.StartDate, closed.rd, closed.rm, present);
            IF cur_user IS NULL THEN
                cur_user := vlm_current_user();
            END IF;
            -- The copy (marked as the trigger's own, see tIssues_register),
            -- its additional customers, its open-request row (status 1 stays
            -- locked as for any new request) and its registration row.
            WITH copy AS (
                INSERT INTO tIssues (UserID, TypeID, DueDate, StatusID, CustomerID, Subject, Notes, PriorityID,
                                     CategoryID, Repeat, RepeatM, StartDate, SLAid, RegisteredByUserID)
                SELECT UserID, TypeID, dd, 1, CustomerID, Subject, Notes, PriorityID,
                       CategoryID, Repeat, RepeatM, sd, SLAid, -1 - cur_user
                  FROM tIssues WHERE IssueID = closed_id
                RETURNING IssueID, UserID
            ), clients AS (
                INSERT INTO tIssueClients (IssueID, CustomerID)
                SELECT copy.IssueID, c.CustomerID FROM copy, tIssueClients c WHERE c.IssueID = closed_id
            ), open AS (
                INSERT INTO tOpenIssues (IssueID, UserID)
                SELECT copy.IssueID, copy.UserID
                  FROM copy, (SELECT isClose FROM tStatuses WHERE StatusID = 1 FOR SHARE) status
                 WHERE status.isClose = 0
                ON CONFLICT (IssueID) DO UPDATE SET UserID = EXCLUDED.UserID
            )
            INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
            SELECT copy.IssueID, 1, closed.UserID, closed.StatusID, '', cur_user FROM copy;
        END IF;
    END IF;
    RETURN NULL;
END
$$;

DROP TRIGGER IF EXISTS tIssues_register ON tIssues;
DROP TRIGGER IF EXISTS tIssues_closing_time ON tIssues;
DROP TRIGGER IF EXISTS tIssues_log_history_ins ON tIssues;
DROP TRIGGER IF EXISTS tIssues_log_history_upd ON tIssues;
-- New requests enter tOpenIssues through tIssues_register.
DROP TRIGGER IF EXISTS tIssues_open_insert ON tIssues;

-- New requests one by one: a row trigger needs no copy of the statement's
-- rows, and inserts write only their own registration rows.
CREATE TRIGGER tIssues_register
    BEFORE INSERT ON tIssues
    FOR EACH ROW
    EXECUTE FUNCTION tIssues_register();

-- The mark of the trigger's own next occurrence (see tIssues_register)
-- from anyone else: refused before tIssues_register sees it (triggers of
-- one kind fire in the order of their names), also where older rights
-- still let a login write RegisteredByUserID.
DROP TRIGGER IF EXISTS tIssues_mark ON tIssues;
CREATE TRIGGER tIssues_mark
    BEFORE INSERT ON tIssues
    FOR EACH ROW
    WHEN (coalesce(NEW.RegisteredByUserID, 0) < 0 AND NOT pg_has_role('vlm_owner', 'USAGE'))
    EXECUTE FUNCTION vlm_refuse_row('only the request trigger marks a request as its own');

-- Only statements that set StatusID can change it (the server skips the
-- trigger, and its WHEN clause, for every other update).
CREATE TRIGGER tIssues_closing_time
    BEFORE UPDATE OF StatusID ON tIssues
    FOR EACH ROW
    WHEN (NEW.StatusID <> OLD.StatusID)
    EXECUTE FUNCTION tIssues_closing_time();

-- The functions leave out the trigger's own changes (see vlm_trigger_guard).
CREATE TRIGGER tIssues_log_history_upd
    AFTER UPDATE ON tIssues
    REFERENCING OLD TABLE AS deleted NEW TABLE AS inserted
    FOR EACH STATEMENT
    EXECUTE FUNCTION tIssues_log_history();
