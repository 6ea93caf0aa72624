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
                      WHERE LoginName <> '' AND lower(LoginName) = lower(session_user::text)), 0);
END
$$;

-- The prefix of a field-change history text in the database's language;
-- NULL when there is no text for that language.
CREATE OR REPLACE FUNCTION vlm_history_prefix(message_id integer) RETURNS varchar
    LANGUAGE plpgsql STABLE
    SET search_path = public, pg_temp
    AS $$
BEGIN
    RETURN (SELECT m.Message FROM sMessages m
              JOIN SystemSettings s ON s.LanguageID = m.LanguageID
             WHERE m.MessageID = message_id);
END
$$;

-- The date of the next occurrence: steps of `step_days` days (fractions
-- included) each followed by `step_months` calendar months; one step when
-- the date is not before `present`, else as many as it takes to reach the
-- present. The stepping always ends: a step that would not move the date
-- forward is not made, and at most 100,000 steps are made.
CREATE OR REPLACE FUNCTION vlm_next_occurrence(d timestamp, step_days double precision,
                                               step_months integer, present timestamp)
    RETURNS timestamp
    LANGUAGE plpgsql IMMUTABLE
    SET search_path = public, pg_temp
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

CREATE OR REPLACE FUNCTION tIssues_log_history() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = public, pg_temp
    AS $$
DECLARE
    cur_user integer := vlm_current_user();
    stamped integer;
    closed_id integer;
    closed_user integer;
    closed_status smallint;
    rd double precision;
    rm integer;
    dd timestamp;
    sd timestamp;
    present timestamp;
    copy_id integer;
BEGIN
    IF TG_OP = 'INSERT' THEN
        -- The registering user and the service-level times of new requests
        -- were set as the rows went in (tIssues_register).
        INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
        SELECT i.IssueID, 1, i.UserID, i.StatusID, '', cur_user
          FROM inserted i ORDER BY i.IssueID;
        RETURN NULL;
    END IF;

    -- An update that gave a request a new number makes it a new request.
    UPDATE tIssues t SET RegisteredByUserID = cur_user
      FROM inserted i LEFT JOIN deleted d ON d.IssueID = i.IssueID
     WHERE d.IssueID IS NULL AND t.IssueID = i.IssueID;
    INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
    SELECT i.IssueID, 1, i.UserID, i.StatusID, '', cur_user
      FROM inserted i LEFT JOIN deleted d ON d.IssueID = i.IssueID
     WHERE d.IssueID IS NULL ORDER BY i.IssueID;

    -- Field changes, each with the old value behind its prefix. Text is
    -- compared without regard to letter case and to trailing blanks.
    INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
    SELECT i.IssueID, 4, i.UserID, i.StatusID, left(vlm_history_prefix(1) || d.Subject, 1000), cur_user
      FROM inserted i JOIN deleted d ON d.IssueID = i.IssueID
     WHERE rtrim(lower(d.Subject)) <> rtrim(lower(i.Subject)) ORDER BY i.IssueID;

    INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
    SELECT i.IssueID, 4, i.UserID, i.StatusID, left(vlm_history_prefix(2) || d.Notes, 1000), cur_user
      FROM inserted i JOIN deleted d ON d.IssueID = i.IssueID
     WHERE rtrim(lower(d.Notes)) <> rtrim(lower(i.Notes)) ORDER BY i.IssueID;

    INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
    SELECT i.IssueID, 4, i.UserID, i.StatusID, left(vlm_history_prefix(3) || c.CustomerName, 1000), cur_user
      FROM inserted i JOIN deleted d ON d.IssueID = i.IssueID
      JOIN tCustomers c ON c.CustomerID = d.CustomerID
     WHERE d.CustomerID <> i.CustomerID ORDER BY i.IssueID;

    INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
    SELECT i.IssueID, 4, i.UserID, i.StatusID, left(vlm_history_prefix(4) || to_char(d.DueDate, 'DD.MM.YYYY'), 1000),
           cur_user
      FROM inserted i JOIN deleted d ON d.IssueID = i.IssueID
     WHERE d.DueDate <> i.DueDate AND d.SLAid <> -1 ORDER BY i.IssueID;

    INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
    SELECT i.IssueID, 4, i.UserID, i.StatusID, left(vlm_history_prefix(5) || p.PriorityName, 1000), cur_user
      FROM inserted i JOIN deleted d ON d.IssueID = i.IssueID
      JOIN tPriorities p ON p.PriorityID = d.PriorityID
     WHERE d.PriorityID <> i.PriorityID ORDER BY i.IssueID;

    INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
    SELECT i.IssueID, 4, i.UserID, i.StatusID, left(vlm_history_prefix(6) || y.TypeName, 1000), cur_user
      FROM inserted i JOIN deleted d ON d.IssueID = i.IssueID
      JOIN tTypes y ON y.TypeID = d.TypeID
     WHERE d.TypeID <> i.TypeID ORDER BY i.IssueID;

    INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
    SELECT i.IssueID, 4, i.UserID, i.StatusID, left(vlm_history_prefix(7) || c.CategoryName, 1000), cur_user
      FROM inserted i JOIN deleted d ON d.IssueID = i.IssueID
      JOIN tCategories c ON c.CategoryID = d.CategoryID
     WHERE d.CategoryID <> i.CategoryID ORDER BY i.IssueID;

    -- Responsible operator changed: the row carries the status before the statement.
    INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
    SELECT i.IssueID, 2, i.UserID, d.StatusID, '', cur_user
      FROM inserted i JOIN deleted d ON d.IssueID = i.IssueID
     WHERE d.UserID <> i.UserID ORDER BY i.IssueID;

    -- Status changed.
    INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
    SELECT i.IssueID, 3, i.UserID, i.StatusID, '', cur_user
      FROM inserted i JOIN deleted d ON d.IssueID = i.IssueID
     WHERE d.StatusID <> i.StatusID ORDER BY i.IssueID;

    -- Service-level times, recomputed on every update of a request with a
    -- service level; rows that already hold the result are left alone.
    UPDATE tIssues t
       SET SLAid = s.sla_id,
           StartDate = t.ReceivedOn + trunc(s.rt)::integer * interval '1 minute',
           DueDate = t.ReceivedOn + trunc(s.frt)::integer * interval '1 minute'
      FROM (SELECT i.IssueID, x.* FROM inserted i
              CROSS JOIN LATERAL vlm_request_sla(i.SLAid, i.CustomerID) x) s
     WHERE t.IssueID = s.IssueID AND s.use_sla
       AND (t.SLAid, t.StartDate, t.DueDate) IS DISTINCT FROM
           (s.sla_id, (t.ReceivedOn + trunc(s.rt)::integer * interval '1 minute')::timestamp(3),
            (t.ReceivedOn + trunc(s.frt)::integer * interval '1 minute')::timestamp(3));

    -- Closing time of the requests that went into a closing status.
    WITH closed AS (
        UPDATE tIssues t SET DateEnd = vlm_now()
          FROM inserted i
          JOIN deleted d ON d.IssueID = i.IssueID
          JOIN tStatuses s ON s.StatusID = i.StatusID
         WHERE t.IssueID = i.IssueID AND d.StatusID <> i.StatusID AND s.isClose = 1
        RETURNING t.IssueID
    )
    SELECT count(*), min(IssueID) INTO stamped, closed_id FROM closed;

    -- Next occurrence, when exactly one request was closed and it repeats.
    -- An empty repetition step counts as none.
    IF stamped = 1 THEN
        SELECT coalesce(Repeat, 0), coalesce(RepeatM, 0), DueDate, StartDate, UserID, StatusID
          INTO rd, rm, dd, sd, closed_user, closed_status
          FROM tIssues WHERE IssueID = closed_id;
        IF rd > 0 OR rm > 0 THEN
            present := vlm_now();
            dd := vlm_next_occurrence(dd, rd, rm, present);
            sd := vlm_next_occurrence(sd, rd, rm, present);

            INSERT INTO tIssues (UserID, TypeID, DueDate, StatusID, CustomerID, Subject, Notes, PriorityID,
                                 CategoryID, Repeat, RepeatM, StartDate, SLAid, RegisteredByUserID)
            SELECT UserID, TypeID, dd, 1, CustomerID, Subject, Notes, PriorityID,
                   CategoryID, Repeat, RepeatM, sd, SLAid, cur_user
              FROM tIssues WHERE IssueID = closed_id
            RETURNING IssueID INTO copy_id;

            INSERT INTO tIssueClients (IssueID, CustomerID)
            SELECT copy_id, CustomerID FROM tIssueClients WHERE IssueID = closed_id;

            INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, RegisteredByUserID)
            VALUES (copy_id, 1, closed_user, closed_status, '', cur_user);
        END IF;
    END IF;

    RETURN NULL;
END
$$;

-- The service level a request gets: its own, or for -1 its customer's when
-- the customer names an existing one. `use_sla` is true when the request's
-- times are to be derived from it (a level above 0 with a row). The server
-- inlines this function into the trigger's statements, which pin
-- search_path; its tables are named with their schema so that it means the
-- same on any path.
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

-- A new request's registering user and service-level times, set on the row
-- before it is stored, so that registering a request writes it only once.
CREATE OR REPLACE FUNCTION tIssues_register() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = public, pg_temp
    AS $$
DECLARE
    s record;
BEGIN
    NEW.RegisteredByUserID := vlm_current_user();
    SELECT * INTO s FROM vlm_request_sla(NEW.SLAid, NEW.CustomerID);
    IF s.use_sla THEN
        NEW.SLAid := s.sla_id;
        NEW.StartDate := NEW.ReceivedOn + trunc(s.rt)::integer * interval '1 minute';
        NEW.DueDate := NEW.ReceivedOn + trunc(s.frt)::integer * interval '1 minute';
    END IF;
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS tIssues_register ON tIssues;
DROP TRIGGER IF EXISTS tIssues_log_history_ins ON tIssues;
DROP TRIGGER IF EXISTS tIssues_log_history_upd ON tIssues;

-- The trigger's own changes of tIssues do not fire it again.
CREATE TRIGGER tIssues_register
    BEFORE INSERT ON tIssues
    FOR EACH ROW
    WHEN (pg_trigger_depth() < 1)
    EXECUTE FUNCTION tIssues_register();

CREATE TRIGGER tIssues_log_history_ins
    AFTER INSERT ON tIssues
    REFERENCING NEW TABLE AS inserted
    FOR EACH STATEMENT
    WHEN (pg_trigger_depth() < 1)
    EXECUTE FUNCTION tIssues_log_history();

CREATE TRIGGER tIssues_log_history_upd
    AFTER UPDATE ON tIssues
    REFERENCING OLD TABLE AS deleted NEW TABLE AS inserted
    FOR EACH STATEMENT
    WHEN (pg_trigger_depth() < 1)
    EXECUTE FUNCTION tIssues_log_history();
