-- The role that report templates' statements run as. Templates are written
-- by the least trusted operator and may be printed by an administrator or a
-- superuser, so their statements never run with the rights of whoever
-- prints them: the client runs each of them through report_rows(), a
-- definer function of vlm_reportreader, inside its read-only transaction.
-- Inside a definer function the server refuses every change of role or
-- session user (SET ROLE, RESET ROLE, SET SESSION AUTHORIZATION and their
-- set_config forms), so a statement cannot climb back to the printing
-- login's rights.
--
-- vlm_reportreader reads what operators are granted to read and executes
-- what they are granted to execute, nothing more: no server files, no
-- programs, no other roles. Nobody is its member (its rights would flow to
-- the member, and a right taken from operators would stay with them);
-- operators, and through them administrators, may execute its function.
-- Run after every file that grants to vlm_operator, in a transaction, by a
-- superuser or a login with CREATEROLE (as create.sql); it may run again
-- (an upgrade) and then makes the rights match again.

DO $$
DECLARE
    r record;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vlm_reportreader') THEN
        CREATE ROLE vlm_reportreader NOLOGIN NOINHERIT;
    ELSE
        -- Corrected only where it differs, so that a login without
        -- CREATEROLE may run this again on a database that has the role.
        IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vlm_reportreader'
                      AND (rolsuper OR rolreplication OR rolbypassrls)) THEN
            ALTER ROLE vlm_reportreader NOSUPERUSER NOREPLICATION NOBYPASSRLS;
        END IF;
        IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vlm_reportreader'
                      AND (rolcanlogin OR rolinherit OR rolcreatedb OR rolcreaterole)) THEN
            ALTER ROLE vlm_reportreader NOLOGIN NOINHERIT NOCREATEDB NOCREATEROLE;
        END IF;
        -- A member of nothing, with no members: its rights are the ones
        -- granted below, and they reach nobody else.
        FOR r IN SELECT m.roleid::regrole AS role_name FROM pg_auth_members m
                  WHERE m.member = 'vlm_reportreader'::regrole
        LOOP
            EXECUTE format('REVOKE %s FROM vlm_reportreader', r.role_name);
        END LOOP;
        FOR r IN SELECT m.member::regrole AS role_name FROM pg_auth_members m
                  WHERE m.roleid = 'vlm_reportreader'::regrole
        LOOP
            EXECUTE format('REVOKE vlm_reportreader FROM %s', r.role_name);
        END LOOP;
    END IF;
    -- A login with CREATEROLE that runs this script hands the function to
    -- the role below and (run again) changes rights on the owner's objects,
    -- which needs membership in both for the length of the script. A login
    -- without CREATEROLE (an upgrade by a member of the owner roles) borrows
    -- nothing: the function is then replaced only where it is missing.
    IF NOT (SELECT rolsuper OR rolcreaterole FROM pg_roles WHERE rolname = current_user) THEN
        RETURN;
    END IF;
    IF NOT (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) THEN
        CREATE TEMP TABLE IF NOT EXISTS vlm_lent_reportreader (role_name name) ON COMMIT DROP;
        FOR r IN SELECT x AS name FROM unnest(ARRAY['vlm_reportreader', 'vlm_owner']::name[]) x
                  WHERE NOT pg_has_role(current_user, x, 'MEMBER')
        LOOP
            EXECUTE format('GRANT %I TO %I', r.name, current_user);
            INSERT INTO vlm_lent_reportreader VALUES (r.name);
        END LOOP;
    END IF;
END
$$;

GRANT USAGE ON SCHEMA public TO vlm_reportreader;

-- Its rights copy the rights granted to vlm_operator as they stand now:
-- first taken away (so that rights operators lost go too), then granted
-- table by table, column by column and function by function. Only grants
-- to vlm_operator by name count, not what PUBLIC has (functions are still
-- executable by PUBLIC until create.sql takes that away at its end).
DO $$
DECLARE
    r record;
BEGIN
    FOR r IN SELECT c.oid::regclass AS rel FROM pg_class c
              WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')
    LOOP
        EXECUTE format('REVOKE ALL ON %s FROM vlm_reportreader', r.rel);
    END LOOP;
    FOR r IN SELECT p.oid::regprocedure AS fn FROM pg_proc p
              WHERE p.pronamespace = 'public'::regnamespace
                AND p.proowner NOT IN ('vlm_reportreader'::regrole, 'vlm_loginowner'::regrole)
    LOOP
        EXECUTE format('REVOKE ALL ON FUNCTION %s FROM vlm_reportreader', r.fn);
    END LOOP;

    FOR r IN SELECT c.oid::regclass AS rel FROM pg_class c
              WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p', 'v', 'm', 'f')
                AND EXISTS (SELECT 1 FROM aclexplode(c.relacl) a
                             WHERE a.grantee = 'vlm_operator'::regrole AND a.privilege_type = 'SELECT')
    LOOP
        EXECUTE format('GRANT SELECT ON %s TO vlm_reportreader', r.rel);
    END LOOP;
    FOR r IN SELECT c.oid::regclass AS rel, a.attname AS col FROM pg_class c
               JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
              WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p', 'v', 'm', 'f')
                AND EXISTS (SELECT 1 FROM aclexplode(a.attacl) x
                             WHERE x.grantee = 'vlm_operator'::regrole AND x.privilege_type = 'SELECT')
    LOOP
        EXECUTE format('GRANT SELECT (%I) ON %s TO vlm_reportreader', r.col, r.rel);
    END LOOP;
    FOR r IN SELECT p.oid::regprocedure AS fn FROM pg_proc p
              WHERE p.pronamespace = 'public'::regnamespace
                AND p.proowner NOT IN ('vlm_reportreader'::regrole, 'vlm_loginowner'::regrole)
                AND EXISTS (SELECT 1 FROM aclexplode(p.proacl) a
                             WHERE a.grantee = 'vlm_operator'::regrole AND a.privilege_type = 'EXECUTE')
    LOOP
        EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO vlm_reportreader', r.fn);
    END LOOP;
END
$$;

-- Runs one statement of a template as vlm_reportreader and returns each row
-- in the server's text form of a row value, "(v1,v2,...)"; the client has
-- read the columns' names and types from the statement beforehand. The
-- template's variables arrive as two arrays, `integers` ($1) and `dates`
-- ($2), which the client's statement text indexes. Only in a read-only
-- transaction; a statement of several commands cannot be opened as a
-- cursor and is refused by the server.
DO $do$
BEGIN
    -- Replaced where this login may: it owns the function through the
    -- report role, or the function is missing.
    IF pg_catalog.to_regprocedure('public.report_rows(text, integer[], date[])') IS NOT NULL
       AND NOT pg_catalog.pg_has_role(current_user, 'vlm_reportreader', 'MEMBER') THEN
        RETURN;
    END IF;
    CREATE OR REPLACE FUNCTION report_rows(statement text, integers integer[], dates date[])
        RETURNS SETOF text
        LANGUAGE plpgsql
        SECURITY DEFINER
        -- The template's statements name the desk's tables without a schema;
        -- built-ins come first and temporary objects never stand in for them.
        SET search_path = pg_catalog, public, pg_temp
        AS $body$
    DECLARE
        r record;
    BEGIN
        IF pg_catalog.current_setting('transaction_read_only') <> 'on' THEN
            RAISE EXCEPTION 'report statements run only in a read-only transaction'
                USING ERRCODE = 'read_only_sql_transaction';
        END IF;
        FOR r IN EXECUTE statement USING integers, dates LOOP
            RETURN NEXT CAST(r AS text);
        END LOOP;
    END
    $body$;
    -- A new owner needs CREATE on the schema, but only for the handing over.
    GRANT CREATE ON SCHEMA public TO vlm_reportreader;
    ALTER FUNCTION report_rows(text, integer[], date[]) OWNER TO vlm_reportreader;
    REVOKE CREATE ON SCHEMA public FROM vlm_reportreader;
    REVOKE ALL ON FUNCTION report_rows(text, integer[], date[]) FROM PUBLIC;
    GRANT EXECUTE ON FUNCTION report_rows(text, integer[], date[]) TO vlm_operator;
END
$do$;


DO $$
DECLARE
    r record;
BEGIN
    IF to_regclass('pg_temp.vlm_lent_reportreader') IS NOT NULL THEN
        FOR r IN SELECT role_name FROM pg_temp.vlm_lent_reportreader LOOP
            EXECUTE format('REVOKE %I FROM %I', r.role_name, current_user);
        END LOOP;
        DROP TABLE pg_temp.vlm_lent_reportreader;
    END IF;
END
$$;
