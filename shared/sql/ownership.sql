-- Ownership: every table (with its indexes and identity sequences), every
-- other sequence and every function of the schema goes to vlm_owner, except
-- the functions already handed to vlm_loginowner and the report templates'
-- function, which runs as vlm_reportreader. Nobody but the roles
-- granted in roles.sql may execute a function: trigger functions fire
-- without it. Run last by create.sql and by the administration tool's
-- upgrade, which also hands over what a database made before the owner
-- roles had given to the role that created it.
DO $$
DECLARE
    r record;
BEGIN
    FOR r IN
        SELECT c.oid::regclass AS rel,
               CASE c.relkind WHEN 'S' THEN 'SEQUENCE' WHEN 'v' THEN 'VIEW'
                              WHEN 'm' THEN 'MATERIALIZED VIEW' ELSE 'TABLE' END AS kind
          FROM pg_class c
         WHERE c.relnamespace = current_schema()::regnamespace
           AND c.relkind IN ('r', 'p', 'v', 'm', 'S')
           AND c.relowner <> 'vlm_owner'::regrole
           -- identity and serial sequences move with their table
           AND NOT EXISTS (SELECT 1 FROM pg_depend d
                            WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid
                              AND d.refclassid = 'pg_class'::regclass AND d.deptype IN ('a', 'i'))
    LOOP
        EXECUTE format('ALTER %s %s OWNER TO vlm_owner', r.kind, r.rel);
    END LOOP;
    FOR r IN
        SELECT p.oid::regprocedure AS fn, p.proowner = 'vlm_loginowner'::regrole AS login_function,
               p.proowner = 'vlm_owner'::regrole AS owned
          FROM pg_proc p
         WHERE p.pronamespace = current_schema()::regnamespace
           -- the report templates' function: its rights are as
           -- reportreader.sql left them
           AND p.proowner <> 'vlm_reportreader'::regrole
    LOOP
        IF NOT (r.login_function OR r.owned) THEN
            EXECUTE format('ALTER FUNCTION %s OWNER TO vlm_owner', r.fn);
        END IF;
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', r.fn);
    END LOOP;
    IF to_regclass('pg_temp.vlm_lent_membership') IS NOT NULL THEN
        FOR r IN SELECT role_name FROM pg_temp.vlm_lent_membership LOOP
            EXECUTE format('REVOKE %I FROM %I', r.role_name, current_user);
        END LOOP;
        DELETE FROM pg_temp.vlm_lent_membership;
    END IF;
    -- The login owner creates nothing itself.
    IF has_schema_privilege('vlm_loginowner', 'public', 'CREATE') THEN
        REVOKE CREATE ON SCHEMA public FROM vlm_loginowner;
    END IF;
END
$$;
