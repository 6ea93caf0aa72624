-- Brings the tables of a database made by an earlier version to what
-- create.sql builds now, and stamps the schema's revision. Run by
-- create.sql after its tables and by the administration tool's upgrade
-- before the other schema files (which replace functions and triggers and
-- grant the rights anew). Each step does nothing where it is done already.
-- A change to a CREATE TABLE in create.sql gets its step here, and the
-- revision below (and schema::Revision of the programs) goes up by one.

-- The revision of the schema these files build: the upgrade refuses a
-- database of a higher one, made by a newer program, rather than put older
-- functions over it.
CREATE TABLE IF NOT EXISTS vlm_schema_revision (
    Id         boolean PRIMARY KEY DEFAULT true CHECK (Id),
    Revision   integer NOT NULL,
    StampedOn  timestamp(3) NOT NULL DEFAULT vlm_now()
);
INSERT INTO vlm_schema_revision (Revision) VALUES (1)
    ON CONFLICT (Id) DO UPDATE SET Revision = EXCLUDED.Revision, StampedOn = EXCLUDED.StampedOn;

-- The programs run short statements that read few rows; compiling them to
-- machine code (JIT) costs far more than it saves. New sessions of this
-- database start with it off (the programs' connections also switch it off).
-- Only the database's owner may set it; an upgrade by another login leaves
-- it as it is (the programs switch JIT off themselves).
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_db_role_setting s JOIN pg_database d ON d.oid = s.setdatabase
                    WHERE d.datname = current_database() AND s.setrole = 0
                      AND 'jit=off' = ANY (s.setconfig))
       AND pg_has_role(current_user, (SELECT datdba FROM pg_database WHERE datname = current_database()), 'USAGE') THEN
        EXECUTE format('ALTER DATABASE %I SET jit = off', current_database());
    END IF;
END
$$;

-- Operator ids are 0 (nobody) or above: the request trigger marks its own
-- next occurrence of a repeating request with -1 - the registering user.
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'tusers'::regclass AND conname = 'tusers_userid_check') THEN
        ALTER TABLE tUsers ADD CONSTRAINT tusers_userid_check CHECK (UserID >= 0);
    ELSIF EXISTS (SELECT 1 FROM pg_constraint
                   WHERE conrelid = 'tusers'::regclass AND conname = 'tusers_userid_check' AND NOT convalidated) THEN
        ALTER TABLE tUsers VALIDATE CONSTRAINT tusers_userid_check;
    END IF;
END
$$;

-- The newest closed requests, as the new-request wizard lists them.
CREATE INDEX IF NOT EXISTS tIssues_end ON tIssues (DateEnd DESC NULLS LAST, IssueID DESC);


-- "Now" of the server names its built-in with its schema; earlier versions
-- did not. The zone written into the function stays.
DO $$
DECLARE
    src text;
    zone text;
BEGIN
    SELECT p.prosrc INTO src FROM pg_catalog.pg_proc p WHERE p.oid = 'public.vlm_now()'::pg_catalog.regprocedure;
    IF src NOT LIKE '%pg_catalog.statement_timestamp()%' THEN
        zone := pg_catalog.replace(pg_catalog.substring(src, 'AT TIME ZONE ''((?:[^'']|'''')*)'''), '''''', '''');
        EXECUTE pg_catalog.format($f$
            CREATE OR REPLACE FUNCTION public.vlm_now() RETURNS timestamp(3)
                LANGUAGE sql STABLE
                AS $b$ SELECT (pg_catalog.statement_timestamp() AT TIME ZONE %L)::timestamp(3) $b$
        $f$, zone);
    END IF;
END
$$;

-- The request list read in pages, in its statement's order.
CREATE INDEX IF NOT EXISTS tIssues_list ON tIssues (StartDate NULLS FIRST, DueDate NULLS FIRST, PriorityID DESC NULLS LAST, IssueID);

-- Trigram matching for "name contains" searches (pg_trgm, from
-- postgresql-contrib), in a schema of its own so that public holds only the
-- system's objects. A trusted extension: a login that may create schemas
-- in the database (its owner, a superuser) makes it; an upgrade by another
-- login leaves it out with a warning. Without the extension the searches
-- work unindexed.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_catalog.pg_extension WHERE extname = 'pg_trgm') THEN
        RETURN;
    ELSIF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_available_extensions WHERE name = 'pg_trgm') THEN
        RAISE WARNING 'pg_trgm is not installed on the server: partner name searches read the whole table';
    ELSIF NOT pg_catalog.has_database_privilege(pg_catalog.current_database(), 'CREATE') THEN
        RAISE WARNING 'pg_trgm is left out: only a login that may create schemas in this database can add it';
    ELSE
        CREATE SCHEMA IF NOT EXISTS vlm_ext AUTHORIZATION vlm_owner;
        CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA vlm_ext;
    END IF;
END
$$;


-- Rights: the schema files that follow grant every right the desk's roles
-- have. Earlier versions granted wider ones (whole tables where columns
-- suffice), so the rights of those roles, and of everyone, on the schema's
-- tables, sequences and functions are taken back first; rights given to
-- other roles (logins, roles of the database's administrator) stay. The login
-- owner keeps the rights on its own functions.
DO $$
DECLARE
    r record;
    f record;
BEGIN
    FOR r IN SELECT 'PUBLIC' AS grantee, true AS functions
             UNION ALL
             SELECT quote_ident(rolname), rolname <> 'vlm_loginowner' FROM pg_roles
              WHERE rolname LIKE 'vlm\_%' AND NOT rolcanlogin AND rolname <> 'vlm_owner'
    LOOP
        EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA public FROM %s', r.grantee);
        EXECUTE format('REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM %s', r.grantee);
        IF r.functions THEN
            -- The report templates' function keeps the rights its own file
            -- gives it (its owner is no role this login acts as).
            FOR f IN SELECT p.oid::regprocedure AS fn FROM pg_proc p JOIN pg_roles o ON o.oid = p.proowner
                      WHERE p.pronamespace = 'public'::regnamespace AND o.rolname <> 'vlm_reportreader'
            LOOP
                EXECUTE format('REVOKE ALL ON FUNCTION %s FROM %s', f.fn, r.grantee);
            END LOOP;
        END IF;
    END LOOP;
END
$$;

-- Functions of earlier versions that nothing calls any more.
DROP FUNCTION IF EXISTS vlm_history_prefix(integer);
