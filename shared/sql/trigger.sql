-- The request trigger: history rows, service-level times, closing time and
-- the next occurrence of a repeating request. Run by create.sql and by the
-- administration tool's upgrade, so it replaces whatever it finds.
--
-- Every function of the schema runs with search_path = pg_catalog, pg_temp
-- (but for the SQL functions the server inlines into their callers, which
-- run under their callers' path) and names the schema's tables, types and
-- functions as public.<name>: so
-- a name always means the built-in or the schema's object, never one that
-- a caller created (a function of the same name that fits the arguments
-- better, or a temporary table standing in for a missing one). A table
-- that is missing is an error.

-- The operator whose login runs the statement, 0 when the login has no row.
-- PL/pgSQL keeps its plan for the whole session; an SQL function with a
-- sub-select would be planned anew in every statement that calls it.
CREATE OR REPLACE FUNCTION vlm_current_user() RETURNS integer
    LANGUAGE plpgsql STABLE
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    RETURN coalesce((SELECT UserID FROM public.tUsers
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
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    RETURN EXISTS (SELECT 1 FROM public.vlm_trigger_guard WHERE pid = pg_backend_pid() AND xact = pg_current_xact_id());
END
$$;

-- The date of the next occurrence: steps of `step_days` days (fractions
-- included) each followed by `step_months` calendar months; one step when
-- the date is not before `present`, else as many as it takes to reach the
-- present. The stepping always ends: a step that would not move the date
-- forward is not made, and at most 100,000 steps are made. A date beyond
-- the last one a request may hold (vlm_issue_dates below) gives none.
CREATE OR REPLACE FUNCTION vlm_next_occurrence(d timestamp, step_days double precision,
                                               step_months integer, present timestamp)
    RETURNS timestamp
    LANGUAGE plpgsql IMMUTABLE
    SET search_path = pg_catalog, pg_temp
    AS $$
DECLARE
    step interval;
    step_seconds double precision;
    k bigint;
    next_d timestamp;
    n integer := 0;
BEGIN
    -- Values older rows may still hold outside the checked ranges
    -- (vlm_issue_values below): no date, or no step of days.
    IF NOT (d BETWEEN timestamp '0001-01-01' AND timestamp '9999-12-31 23:59:59.999') OR d IS NULL THEN
        RETURN NULL;
    END IF;
    IF NOT (step_days BETWEEN -36500 AND 36500) OR step_days IS NULL THEN
        step_days := 0;
    END IF;
    step := step_days * interval '1 day';
    IF d >= present THEN
        next_d := d + step + make_interval(months => step_months);
        RETURN CASE WHEN next_d <= timestamp '9999-12-31 23:59:59.999' THEN next_d END;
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
        next_d := d + k * step;
        RETURN CASE WHEN next_d <= timestamp '9999-12-31 23:59:59.999' THEN next_d END;
    END IF;
    -- Calendar months: the day of the month may drift, so step one by one.
    LOOP
        next_d := d + step + make_interval(months => step_months);
        EXIT WHEN next_d <= d;
        d := next_d;
        n := n + 1;
        EXIT WHEN d >= present OR n >= 100000;
    END LOOP;
    RETURN CASE WHEN d <= timestamp '9999-12-31 23:59:59.999' THEN d END;
END
$$;

-- The service level a request gets: its own, or for -1 its customer's when
-- the customer names an existing one. `use_sla` is true when the request's
-- times are to be derived from it (a level above 0 with a row). The server
-- inlines this function into the statements that call it (so it has no
-- search_path of its own; its callers pin theirs); its tables are named
-- with their schema so that it means the same on any path. A time outside
-- the checked range (vlm_sla_times below), which only an older row can
-- hold, counts as none.
CREATE OR REPLACE FUNCTION vlm_request_sla(request_sla integer, customer integer)
    RETURNS TABLE (sla_id integer, rt double precision, frt double precision, use_sla boolean)
    LANGUAGE sql STABLE ROWS 1
    AS $$
        SELECT coalesce(cs.SLAid, request_sla),
               CASE WHEN coalesce(cs.ReactionTime, own.ReactionTime) BETWEEN 0 AND 52560000
                    THEN coalesce(cs.ReactionTime, own.ReactionTime) END,
               CASE WHEN coalesce(cs.FullRestoreTime, own.FullRestoreTime) BETWEEN 0 AND 52560000
                    THEN coalesce(cs.FullRestoreTime, own.FullRestoreTime) END,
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
-- Writers take no lock on the rows they name; instead, removing an
-- operator, action type or status first waits for every transaction that
-- is writing requests or history (a table lock, see vlm_history_refs), so
-- the check sees the rows they wrote, and no such transaction starts
-- until the removal has ended. The action types the programs write and
-- the rows a new request takes by default cannot be removed at all
-- (vlm_fixed_rows below), as a writer would name them without reading
-- them.
ALTER TABLE tIssueHistory
    DROP CONSTRAINT IF EXISTS tissuehistory_issueid_fkey,
    DROP CONSTRAINT IF EXISTS tissuehistory_actiontypeid_fkey,
    DROP CONSTRAINT IF EXISTS tissuehistory_newuserid_fkey,
    DROP CONSTRAINT IF EXISTS tissuehistory_newstatusid_fkey,
    DROP CONSTRAINT IF EXISTS tissuehistory_registeredbyuserid_fkey;
-- It served only that key's check when an operator row was deleted; the
-- two below serve it at less cost per row written.
DROP INDEX IF EXISTS tIssueHistory_registeredby;
-- The operators the history names, for the check of an operator's removal
-- (vlm_history_refs): the responsible operator of every row, and the
-- registering one only where that is someone else (most rows are written
-- by the responsible operator or by the mail gateway, and enter neither
-- the second index nor a second look-up).
CREATE INDEX IF NOT EXISTS tIssueHistory_newuser ON tIssueHistory (NewUserID);
CREATE INDEX IF NOT EXISTS tIssueHistory_other_registrar ON tIssueHistory (RegisteredByUserID)
    WHERE RegisteredByUserID IS DISTINCT FROM NewUserID AND RegisteredByUserID IS NOT NULL;
-- Rows of action types and statuses that operators added: what the check
-- of their removal looks for (vlm_history_refs).
CREATE INDEX IF NOT EXISTS tIssueHistory_rare_types ON tIssueHistory (ActionTypeID)
    WHERE ActionTypeID NOT BETWEEN 1 AND 7;
CREATE INDEX IF NOT EXISTS tIssueHistory_rare_statuses ON tIssueHistory (NewStatusID)
    WHERE NewStatusID NOT IN (1, 2, 4, 5, 6);

-- After a row of tIssues, tActionTypes, tUsers or tStatuses was deleted or
-- got another key: refused while the history names the old key and no row
-- of the table has it now (checked at the end of the statement, so keys
-- may be swapped). The trigger's arguments name the table's key column,
-- then the history's columns that refer to it.
CREATE OR REPLACE FUNCTION vlm_history_refs() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
DECLARE
    old_key integer := (to_jsonb(OLD) ->> TG_ARGV[0])::integer;
    named boolean;
    named_by text;
    only_rare text := '';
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
    -- An operator, action type or status: transactions that write requests
    -- or history hold a lock on one of the two tables from before they
    -- read what they name until they end. Waiting for them (and keeping
    -- new ones out until this transaction ends) lets the check below,
    -- which takes a new snapshot, see every row that may name the key.
    IF TG_TABLE_NAME <> 'tissues' THEN
        LOCK TABLE public.tIssues, public.tIssueHistory IN SHARE MODE;
    END IF;
    -- One pass over the history for all its columns that refer to the key.
    -- Action types and statuses other than the ones create.sql makes are
    -- found through partial indexes (tIssueHistory_rare_types and
    -- _rare_statuses below), which the request trigger's usual rows never
    -- enter; the others are in use on any working desk, so the pass ends
    -- at its first rows.
    IF TG_ARGV[1] = 'actiontypeid' AND old_key NOT BETWEEN 1 AND 7 THEN
        only_rare := ' AND ActionTypeID NOT BETWEEN 1 AND 7';
    ELSIF TG_ARGV[1] = 'newstatusid' AND old_key NOT IN (1, 2, 4, 5, 6) THEN
        only_rare := ' AND NewStatusID NOT IN (1, 2, 4, 5, 6)';
    END IF;
    IF TG_ARGV[1:] = ARRAY['newuserid', 'registeredbyuserid'] THEN
        -- An operator: every operator is named by many rows, so the planner
        -- expects to meet one soon and would read the whole history for a
        -- first row; counting the operator's rows in the index costs what
        -- the operator's rows cost instead (none for an unused one). A row
        -- registered by its responsible operator is found by the first
        -- column, so the second is searched only where it names someone
        -- else (tIssueHistory_newuser and _other_registrar).
        EXECUTE 'SELECT CASE WHEN (SELECT pg_catalog.count(*) FROM public.tIssueHistory WHERE NewUserID = $1) > 0 '
                '            THEN ''newuserid'' '
                '            WHEN (SELECT pg_catalog.count(*) FROM public.tIssueHistory WHERE RegisteredByUserID = $1 '
                '                  AND RegisteredByUserID IS DISTINCT FROM NewUserID '
                '                  AND RegisteredByUserID IS NOT NULL) > 0 '
                '            THEN ''registeredbyuserid'' END'
           INTO named_by USING old_key;
    ELSE
        EXECUTE format('SELECT CASE %s END FROM public.tIssueHistory WHERE (%s)%s LIMIT 1',
                       (SELECT string_agg(format('WHEN %I = $1 THEN %L', c, c), ' ') FROM unnest(TG_ARGV[1:]) c),
                       (SELECT string_agg(format('%I = $1', c), ' OR ') FROM unnest(TG_ARGV[1:]) c),
                       only_rare)
           INTO named_by USING old_key;
    END IF;
    IF named_by IS NOT NULL THEN
        RAISE EXCEPTION 'update or delete on table "%" violates foreign key constraint "tissuehistory_%_fkey" on table "tissuehistory"',
                        TG_TABLE_NAME, named_by
            USING ERRCODE = 'foreign_key_violation',
                  DETAIL = format('Key (%s)=(%s) is still referenced from table "tissuehistory".',
                                  TG_ARGV[0], old_key);
    END IF;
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

-- Rows the programs name without reading them: the action types the
-- request trigger and the mail gateway write (1 to 7), the statuses they
-- set (1 new, 6 reopened) and the rows a request takes when it names none
-- (operator 0, priority, category and type 1, problem and item 0). After a
-- statement deleted such a row or changed its key, refused unless a row
-- with that key is there again. The trigger's arguments name the key
-- column, then the fixed keys. (Named so that it fires after the keys'
-- and the history's checks, whose errors say more.)
CREATE OR REPLACE FUNCTION vlm_fixed_row() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
DECLARE
    old_key integer := (to_jsonb(OLD) ->> TG_ARGV[0])::integer;
    present boolean;
BEGIN
    IF NOT old_key::text = ANY (TG_ARGV[1:]) THEN
        RETURN NULL;
    END IF;
    EXECUTE format('SELECT EXISTS (SELECT 1 FROM %I.%I WHERE %I = $1)', TG_TABLE_SCHEMA, TG_TABLE_NAME, TG_ARGV[0])
       INTO present USING old_key;
    IF NOT present THEN
        RAISE EXCEPTION 'row %=% of table "%" is one the programs rely on and cannot be removed',
                        TG_ARGV[0], old_key, TG_TABLE_NAME
            USING ERRCODE = 'restrict_violation';
    END IF;
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION vlm_fixed_row() FROM PUBLIC;

DO $$
DECLARE
    r record;
BEGIN
    FOR r IN SELECT * FROM (VALUES
            ('tactiontypes', 'actiontypeid', ARRAY['1', '2', '3', '4', '5', '6', '7']),
            ('tstatuses', 'statusid', ARRAY['1', '6']),
            ('tusers', 'userid', ARRAY['0']),
            ('tpriorities', 'priorityid', ARRAY['1']),
            ('tcategories', 'categoryid', ARRAY['1']),
            ('ttypes', 'typeid', ARRAY['1']),
            ('tproblems', 'problemid', ARRAY['0']),
            ('tcis', 'ciid', ARRAY['0'])) AS x (tab, key, fixed)
    LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS vlm_fixed_rows ON public.%I', r.tab);
        EXECUTE format('CREATE TRIGGER vlm_fixed_rows AFTER DELETE OR UPDATE OF %I ON public.%I '
                       'FOR EACH ROW EXECUTE FUNCTION public.vlm_fixed_row(%L, %s)',
                       r.key, r.tab, r.key,
                       (SELECT string_agg(quote_literal(f), ', ') FROM unnest(r.fixed) f));
    END LOOP;
END
$$;

-- A history row that a client adds: a comment without an author, naming a
-- request, operator and status that exist. The history has no foreign keys
-- (see above), so the references are checked here as a key would
-- check them: the rows named are locked against deletion until the
-- transaction ends, and the errors are a key's.
CREATE OR REPLACE FUNCTION tIssueHistory_client_row() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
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
        EXECUTE format('SELECT EXISTS (SELECT 1 FROM public.%I WHERE %I = $1 FOR KEY SHARE)', ref.key_table, ref.key_column)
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
    SET search_path = pg_catalog, pg_temp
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

-- The values the request trigger computes with, checked where they are
-- written, so that no stored value can make registering or closing a
-- request fail: service-level times from 0 to 100 years in minutes, a
-- repetition step of at most 36,500 days either way (RepeatM has its
-- 0..255 since create.sql), and request dates from year 1 to 9999, all
-- finite (NaN and infinity fail every range). Each is added where it is
-- missing; rows stored before it are checked once, and where one breaks
-- it the check stays in force for new values (a request holding such a
-- value takes a change only together with its correction; service levels
-- and steps outside the range count as none for the trigger).
DO $$
DECLARE
    r record;
BEGIN
    FOR r IN SELECT * FROM (VALUES
            ('tsla', 'vlm_sla_times',
             'ReactionTime BETWEEN 0 AND 52560000 AND FullRestoreTime BETWEEN 0 AND 52560000'),
            ('tissues', 'vlm_issue_values', 'Repeat BETWEEN -36500 AND 36500'),
            ('tissues', 'vlm_issue_dates',
             'ReceivedOn BETWEEN timestamp ''0001-01-01'' AND timestamp ''9999-12-31 23:59:59.999'' '
             'AND StartDate BETWEEN timestamp ''0001-01-01'' AND timestamp ''9999-12-31 23:59:59.999'' '
             'AND DueDate BETWEEN timestamp ''0001-01-01'' AND timestamp ''9999-12-31 23:59:59.999'' '
             'AND DateEnd BETWEEN timestamp ''0001-01-01'' AND timestamp ''9999-12-31 23:59:59.999'''))
            AS x (tab, name, expr)
    LOOP
        IF NOT EXISTS (SELECT 1 FROM pg_constraint
                        WHERE conrelid = r.tab::regclass AND conname = r.name) THEN
            EXECUTE format('ALTER TABLE %I ADD CONSTRAINT %I CHECK (%s) NOT VALID', r.tab, r.name, r.expr);
        END IF;
        IF EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = r.tab::regclass AND conname = r.name AND NOT convalidated) THEN
            BEGIN
                EXECUTE format('ALTER TABLE %I VALIDATE CONSTRAINT %I', r.tab, r.name);
            EXCEPTION WHEN check_violation THEN
                RAISE WARNING 'rows of % break its check %: it applies to new values only', r.tab, r.name;
            END;
        END IF;
    END LOOP;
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
    SET search_path = pg_catalog, pg_temp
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
    SELECT coalesce((SELECT UserID FROM public.tUsers
                      WHERE LoginName <> ''
                        AND lower(LoginName) = lower(session_user::text COLLATE "default")), 0) AS cur_user,
           l.*
      INTO s
      FROM public.vlm_request_sla(NEW.SLAid, NEW.CustomerID) l;
    NEW.RegisteredByUserID := s.cur_user;
    IF s.use_sla THEN
        NEW.SLAid := s.sla_id;
        NEW.StartDate := NEW.ReceivedOn + trunc(s.rt)::integer * interval '1 minute';
        NEW.DueDate := NEW.ReceivedOn + trunc(s.frt)::integer * interval '1 minute';
    END IF;
    -- A number that another request holds writes nothing: the insert fails,
    -- or an ON CONFLICT clause leaves the request out.
    WITH fresh AS MATERIALIZED (
        SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM public.tIssues WHERE IssueID = NEW.IssueID)
    ), status AS MATERIALIZED (
        SELECT isClose FROM public.tStatuses WHERE StatusID = NEW.StatusID FOR SHARE
    ), registration AS (
        INSERT INTO public.tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
        SELECT NEW.IssueID, 1, NEW.UserID, NEW.StatusID, '', s.cur_user FROM fresh
    )
    INSERT INTO public.tOpenIssues (IssueID, UserID)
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
    SET search_path = pg_catalog, pg_temp
    SET plan_cache_mode = force_generic_plan
    AS $$
BEGIN
    IF pg_trigger_depth() > 1 THEN
        IF public.vlm_own_change() THEN
            RETURN NEW;
        END IF;
    END IF;
    IF (SELECT isClose FROM public.tStatuses WHERE StatusID = NEW.StatusID) = 1 THEN
        NEW.DateEnd := public.vlm_now();
    END IF;
    RETURN NEW;
END
$$;

-- The history rows of an update, service-level times of changed requests
-- and the next occurrence of a repeating request that was closed.
CREATE OR REPLACE FUNCTION tIssues_log_history() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    SET plan_cache_mode = force_generic_plan
    AS $$
DECLARE
    new_rows public.tIssues[];
    old_rows public.tIssues[];
    n public.tIssues;
    o public.tIssues;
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
        IF public.vlm_own_change() THEN
            RETURN NULL;
        END IF;
    END IF;

    -- Old and new rows, paired by their place in the transition tables (the
    -- server writes both in step, one pair per changed row).
    SELECT ARRAY(SELECT x::public.tIssues FROM inserted x), ARRAY(SELECT x::public.tIssues FROM deleted x)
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
            -- Field changes, each with the old value (empty where there was
            -- none). A change to or from NULL is a change. Text is compared
            -- without regard to letter case and to trailing blanks.
            IF rtrim(lower(o.Subject)) IS DISTINCT FROM rtrim(lower(n.Subject)) THEN
                h_step := h_step || 1; h_old := h_old || o.Subject::text;
            END IF;
            IF rtrim(lower(o.Notes)) IS DISTINCT FROM rtrim(lower(n.Notes)) THEN
                h_step := h_step || 2; h_old := h_old || o.Notes::text;
            END IF;
            IF o.DueDate IS DISTINCT FROM n.DueDate AND o.SLAid IS DISTINCT FROM -1 THEN
                h_step := h_step || 4; h_old := h_old || to_char(o.DueDate, 'DD.MM.YYYY');
            END IF;
            -- The names of the old customer, priority, type and category (rows
            -- are put in order below).
            IF o.CustomerID IS DISTINCT FROM n.CustomerID OR o.PriorityID IS DISTINCT FROM n.PriorityID
               OR o.TypeID IS DISTINCT FROM n.TypeID OR o.CategoryID IS DISTINCT FROM n.CategoryID THEN
                FOR old_name_row IN
                    SELECT 3 AS step,
                           (SELECT CustomerName::text FROM public.tCustomers WHERE CustomerID = o.CustomerID) AS name
                     WHERE o.CustomerID IS DISTINCT FROM n.CustomerID
                    UNION ALL
                    SELECT 5, (SELECT PriorityName::text FROM public.tPriorities WHERE PriorityID = o.PriorityID)
                     WHERE o.PriorityID IS DISTINCT FROM n.PriorityID
                    UNION ALL
                    SELECT 6, (SELECT TypeName::text FROM public.tTypes WHERE TypeID = o.TypeID)
                     WHERE o.TypeID IS DISTINCT FROM n.TypeID
                    UNION ALL
                    SELECT 7, (SELECT CategoryName::text FROM public.tCategories WHERE CategoryID = o.CategoryID)
                     WHERE o.CategoryID IS DISTINCT FROM n.CategoryID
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
            IF o.UserID IS DISTINCT FROM n.UserID THEN
                h_step := h_step || 8; h_issue := h_issue || n.IssueID; h_kind := h_kind || 2;
                h_user := h_user || n.UserID; h_status := h_status || o.StatusID::integer;
                h_old := h_old || NULL::text;
            END IF;
            IF o.StatusID IS DISTINCT FROM n.StatusID THEN
                h_step := h_step || 9; h_issue := h_issue || n.IssueID; h_kind := h_kind || 3;
                h_user := h_user || n.UserID; h_status := h_status || n.StatusID::integer;
                h_old := h_old || NULL::text;
                -- Its closing time was set if the new status closes.
                IF (SELECT isClose FROM public.tStatuses WHERE StatusID = n.StatusID) = 1 THEN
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
              FROM public.tSLA l WHERE l.SLAid = n.SLAid;
        ELSIF n.SLAid = -1 THEN
            SELECT l.SLAid, l.ReactionTime, l.FullRestoreTime INTO sla_id, rt, frt
              FROM public.tCustomers c JOIN public.tSLA l ON l.SLAid = c.SLAid WHERE c.CustomerID = n.CustomerID;
        END IF;
        IF NOT (rt BETWEEN 0 AND 52560000) THEN
            rt := NULL;
        END IF;
        IF NOT (frt BETWEEN 0 AND 52560000) THEN
            frt := NULL;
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
        INSERT INTO public.tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
        VALUES (h_issue[1], h_kind[1], h_user[1], h_status[1],
                CASE WHEN h_kind[1] = 4
                     THEN left((SELECT m.Message FROM public.sMessages m
                                 WHERE m.MessageID = h_step[1]
                                   AND m.LanguageID = (SELECT LanguageID FROM public.SystemSettings))
                               || coalesce(h_old[1], ''), 1000)
                     ELSE '' END,
                -- the operator of the login, as vlm_current_user() gives it
                coalesce((SELECT UserID FROM public.tUsers
                           WHERE LoginName <> ''
                             AND lower(LoginName) = lower(session_user::text COLLATE "default")), 0))
        RETURNING RegisteredByUserID INTO cur_user;
    ELSIF cardinality(h_step) > 1 THEN
        INSERT INTO public.tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
        SELECT h.issue, h.kind, h.usr, h.status,
               CASE WHEN h.kind = 4
                    THEN left((SELECT m.Message FROM public.sMessages m
                                WHERE m.MessageID = h.step
                                  AND m.LanguageID = (SELECT LanguageID FROM public.SystemSettings)) || coalesce(h.old, ''), 1000)
                    ELSE '' END,
               -- the operator of the login, as vlm_current_user() gives it
               coalesce((SELECT UserID FROM public.tUsers
                          WHERE LoginName <> ''
                            AND lower(LoginName) = lower(session_user::text COLLATE "default")), 0)
          FROM unnest(h_step, h_issue, h_kind, h_user, h_status, h_old)
               WITH ORDINALITY h (step, issue, kind, usr, status, old, n)
         ORDER BY h.step, h.issue, h.n;
    END IF;

    -- The trigger's own changes of tIssues are marked (vlm_trigger_guard).
    IF cardinality(renumbered) > 0 OR cardinality(sla_pending) > 0 THEN
        INSERT INTO public.vlm_trigger_guard (pid, xact) VALUES (pg_backend_pid(), pg_current_xact_id());
        IF cardinality(renumbered) > 0 THEN
            UPDATE public.tIssues SET RegisteredByUserID = public.vlm_current_user() WHERE IssueID = ANY (renumbered);
        END IF;
        IF cardinality(sla_pending) > 0 THEN
            UPDATE public.tIssues t
               SET (SLAid, StartDate, DueDate) =
                   (SELECT s.sla_id, t.ReceivedOn + trunc(s.rt)::integer * interval '1 minute',
                           t.ReceivedOn + trunc(s.frt)::integer * interval '1 minute'
                      FROM public.vlm_request_sla(t.SLAid, t.CustomerID) s)
             WHERE t.IssueID = ANY (sla_pending);
        END IF;
        DELETE FROM public.vlm_trigger_guard WHERE pid = pg_backend_pid() AND xact = pg_current_xact_id();
    END IF;

    -- Next occurrence, when exactly one request was closed and it repeats.
    -- An empty repetition step counts as none. (The trigger's own changes
    -- above leave Repeat and RepeatM as they are, but may have moved the
    -- dates.) A lone history row gave the registering user (cur_user).
    IF stamped = 1 AND closed_repeats THEN
        SELECT coalesce(Repeat, 0) AS rd, coalesce(RepeatM, 0) AS rm, DueDate, StartDate, UserID, StatusID
          INTO closed
          FROM public.tIssues WHERE IssueID = closed_id;
        IF closed.rd > 0 OR closed.rm > 0 THEN
            present := public.vlm_now();
            dd := public.vlm_next_occurrence(closed.DueDate, closed.rd, closed.rm, present);
            sd := public.vlm_next_occurrence(closed.StartDate, closed.rd, closed.rm, present);
            IF cur_user IS NULL THEN
                cur_user := public.vlm_current_user();
            END IF;
            -- The copy (marked as the trigger's own, see tIssues_register),
            -- its additional customers, its open-request row (status 1 stays
            -- locked as for any new request) and its registration row.
            WITH copy AS (
                INSERT INTO public.tIssues (UserID, TypeID, DueDate, StatusID, CustomerID, Subject, Notes, PriorityID,
                                     CategoryID, Repeat, RepeatM, StartDate, SLAid, RegisteredByUserID)
                SELECT UserID, TypeID, dd, 1, CustomerID, Subject, Notes, PriorityID, CategoryID,
                       -- (a step of days from before its check is not carried on)
                       CASE WHEN Repeat BETWEEN -36500 AND 36500 THEN Repeat END,
                       RepeatM, sd, SLAid, -1 - cur_user
                  FROM public.tIssues WHERE IssueID = closed_id
                RETURNING IssueID, UserID
            ), clients AS (
                INSERT INTO public.tIssueClients (IssueID, CustomerID)
                SELECT copy.IssueID, c.CustomerID FROM copy, public.tIssueClients c WHERE c.IssueID = closed_id
            ), open AS (
                INSERT INTO public.tOpenIssues (IssueID, UserID)
                SELECT copy.IssueID, copy.UserID
                  FROM copy, (SELECT isClose FROM public.tStatuses WHERE StatusID = 1 FOR SHARE) status
                 WHERE status.isClose = 0
                ON CONFLICT (IssueID) DO UPDATE SET UserID = EXCLUDED.UserID
            )
            INSERT INTO public.tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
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
    WHEN (NEW.StatusID IS DISTINCT FROM OLD.StatusID)
    EXECUTE FUNCTION tIssues_closing_time();

-- The functions leave out the trigger's own changes (see vlm_trigger_guard).
CREATE TRIGGER tIssues_log_history_upd
    AFTER UPDATE ON tIssues
    REFERENCING OLD TABLE AS deleted NEW TABLE AS inserted
    FOR EACH STATEMENT
    EXECUTE FUNCTION tIssues_log_history();
