-- Open requests: the id and responsible operator of every request whose
-- status is not a closing one (tStatuses.isClose = 0). The request list and
-- the poll find open requests here, so that their cost follows the open
-- requests and not the years of closed ones; the planner cannot tell from
-- tIssues alone which status ids are open.
--
-- The server keeps the table: the request trigger (trigger.sql) enters new
-- requests, triggers here follow changes of status, responsible operator or
-- number, and a trigger on tStatuses follows a status whose isClose
-- changes. Nothing else writes it. Run by create.sql. It may also be run on a
-- database made before the table existed (then roles.sql, for the rights):
-- it fills the table from the requests there.
--
-- Writers lock the status rows they read (FOR SHARE) until their
-- transaction ends, and a change of isClose locks its status row while it
-- rebuilds that status's requests: so a request that changes status while
-- its status changes isClose is counted by whichever of the two comes last.

CREATE TABLE IF NOT EXISTS tOpenIssues (
    IssueID integer PRIMARY KEY,
    UserID  integer
);
CREATE INDEX IF NOT EXISTS tOpenIssues_user ON tOpenIssues (UserID);

-- A request whose status, responsible operator or number changed. A number
-- that left is dropped unless another request of the same statement took it.
CREATE OR REPLACE FUNCTION tIssues_open_update() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
DECLARE
    closing smallint;
BEGIN
    IF OLD.StatusID IS DISTINCT FROM NEW.StatusID THEN
        PERFORM 1 FROM public.tStatuses WHERE StatusID = OLD.StatusID FOR SHARE;
    END IF;
    SELECT isClose INTO closing FROM public.tStatuses WHERE StatusID = NEW.StatusID FOR SHARE;
    IF OLD.IssueID <> NEW.IssueID THEN
        DELETE FROM public.tOpenIssues o
         WHERE o.IssueID = OLD.IssueID
           AND NOT EXISTS (SELECT 1 FROM public.tIssues t WHERE t.IssueID = OLD.IssueID);
    END IF;
    IF closing = 0 THEN
        INSERT INTO public.tOpenIssues (IssueID, UserID) VALUES (NEW.IssueID, NEW.UserID)
        ON CONFLICT (IssueID) DO UPDATE SET UserID = EXCLUDED.UserID;
    ELSE
        DELETE FROM public.tOpenIssues WHERE IssueID = NEW.IssueID;
    END IF;
    RETURN NULL;
END
$$;

-- Deleted requests (only the database owner may delete them).
CREATE OR REPLACE FUNCTION tIssues_open_delete() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        DELETE FROM public.tOpenIssues;
        RETURN NULL;
    END IF;
    PERFORM 1 FROM public.tStatuses WHERE StatusID IN (SELECT StatusID FROM old_rows) FOR SHARE;
    DELETE FROM public.tOpenIssues o USING old_rows d WHERE o.IssueID = d.IssueID;
    RETURN NULL;
END
$$;

-- A status that became a closing one or stopped being one. Requests refer
-- to statuses by a key that cannot change while in use, so only isClose
-- matters here. The requests of the status are read with a new snapshot,
-- taken after the status row's lock was had (so after every writer that
-- locked it has ended): only read committed gives one. A transaction that
-- keeps its first snapshot would miss requests moved into or out of the
-- status since, so the change is refused there.
CREATE OR REPLACE FUNCTION tStatuses_open_update() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    IF current_setting('transaction_isolation') <> 'read committed' THEN
        RAISE EXCEPTION 'whether a status closes its requests can be changed only at isolation level read committed'
            USING ERRCODE = 'object_not_in_prerequisite_state';
    END IF;
    IF NEW.isClose = 0 THEN
        INSERT INTO public.tOpenIssues (IssueID, UserID)
        SELECT t.IssueID, t.UserID FROM public.tIssues t WHERE t.StatusID = NEW.StatusID
        ON CONFLICT (IssueID) DO UPDATE SET UserID = EXCLUDED.UserID;
    ELSE
        DELETE FROM public.tOpenIssues o USING public.tIssues t
         WHERE t.IssueID = o.IssueID AND t.StatusID = NEW.StatusID;
    END IF;
    RETURN NULL;
END
$$;

-- Fills the table anew from the requests; for a database that had requests
-- before the table existed, and for bulk loads made with the triggers off.
-- It reads the requests after its locks are had, which only read committed
-- sees (as above).
CREATE OR REPLACE FUNCTION vlm_open_issues_rebuild() RETURNS void
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    IF current_setting('transaction_isolation') <> 'read committed' THEN
        RAISE EXCEPTION 'the open requests can be rebuilt only at isolation level read committed'
            USING ERRCODE = 'object_not_in_prerequisite_state';
    END IF;
    LOCK TABLE public.tIssues, public.tStatuses IN SHARE ROW EXCLUSIVE MODE;
    DELETE FROM public.tOpenIssues;
    INSERT INTO public.tOpenIssues (IssueID, UserID)
    SELECT t.IssueID, t.UserID FROM public.tIssues t JOIN public.tStatuses s ON s.StatusID = t.StatusID
     WHERE s.isClose = 0;
    ANALYZE public.tOpenIssues;
END
$$;

REVOKE ALL ON FUNCTION tIssues_open_update(), tIssues_open_delete(),
    tStatuses_open_update(), vlm_open_issues_rebuild() FROM PUBLIC;

DROP TRIGGER IF EXISTS tIssues_open_insert ON tIssues;
DROP FUNCTION IF EXISTS tIssues_open_insert();
DROP TRIGGER IF EXISTS tIssues_open_update ON tIssues;
DROP TRIGGER IF EXISTS tIssues_open_delete ON tIssues;
DROP TRIGGER IF EXISTS tIssues_open_truncate ON tIssues;
DROP TRIGGER IF EXISTS tStatuses_open_update ON tStatuses;

-- These fire at every depth: the request trigger's own changes are
-- requests like any other.
-- Only statements that set one of the three columns can change them (the
-- request triggers' BEFORE trigger changes DateEnd alone), so the server
-- skips the trigger, and its WHEN clause, for every other update.
CREATE TRIGGER tIssues_open_update
    AFTER UPDATE OF StatusID, UserID, IssueID ON tIssues
    FOR EACH ROW
    WHEN (OLD.StatusID IS DISTINCT FROM NEW.StatusID OR OLD.UserID IS DISTINCT FROM NEW.UserID
          OR OLD.IssueID <> NEW.IssueID)
    EXECUTE FUNCTION tIssues_open_update();

CREATE TRIGGER tIssues_open_delete
    AFTER DELETE ON tIssues
    REFERENCING OLD TABLE AS old_rows
    FOR EACH STATEMENT
    EXECUTE FUNCTION tIssues_open_delete();

CREATE TRIGGER tIssues_open_truncate
    AFTER TRUNCATE ON tIssues
    FOR EACH STATEMENT
    EXECUTE FUNCTION tIssues_open_delete();

CREATE TRIGGER tStatuses_open_update
    AFTER UPDATE ON tStatuses
    FOR EACH ROW
    WHEN (OLD.isClose IS DISTINCT FROM NEW.isClose)
    EXECUTE FUNCTION tStatuses_open_update();

-- Every status either closes its requests or not: a status without the
-- flag would leave its requests neither open nor closed. Where older rows
-- lack it, the rule holds for new values only.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_attribute
                WHERE attrelid = 'tstatuses'::regclass AND attname = 'isclose' AND NOT attnotnull) THEN
        IF EXISTS (SELECT 1 FROM tStatuses WHERE isClose IS NULL) THEN
            IF NOT EXISTS (SELECT 1 FROM pg_constraint
                            WHERE conrelid = 'tstatuses'::regclass AND conname = 'tstatuses_isclose_set') THEN
                RAISE WARNING 'statuses without a closing flag: their requests are neither open nor closed';
                ALTER TABLE tStatuses ADD CONSTRAINT tstatuses_isclose_set CHECK (isClose IS NOT NULL) NOT VALID;
            END IF;
        ELSE
            ALTER TABLE tStatuses DROP CONSTRAINT IF EXISTS tstatuses_isclose_set;
            ALTER TABLE tStatuses ALTER COLUMN isClose SET NOT NULL;
        END IF;
    END IF;
END
$$;

DO $$ BEGIN PERFORM vlm_open_issues_rebuild(); END $$;
