-- updatelogins(): makes the server logins follow the operator rows. For
-- every tUsers row with a login name, a missing role is created (LOGIN, no
-- password, member of vlm_operator) and marked as the desk's own by
-- membership in vlm_desk_login, which nothing else grants; a desk login
-- whose row is gone loses LOGIN and is marked by vlm_desk_disabled, and
-- gets LOGIN back only while it has that mark and a row again. Returns the
-- number of changes.
--
-- It acts only on desk logins that hold nothing else (desk_login_only): no
-- other membership (predefined roles such as pg_execute_server_program
-- included) and no members, no attribute beyond LOGIN, nothing they own or
-- were granted in any database, not the database's owner, the caller or
-- the session's login. Every other role is left as it is; a login that a
-- superuser set NOLOGIN is never enabled again.
--
-- Login names are compared without regard to letter case in the
-- database's collation, as everywhere else (role names alone would fold
-- Latin letters only). A name the server cannot take as a role (reserved
-- names such as public, none or pg_..., names longer than a role name may
-- be) is skipped with a warning; the other accounts are still handled.
--
-- It needs CREATEROLE and belongs to vlm_loginowner, which owns nothing
-- else; login functions added later belong to it likewise. Run by
-- create.sql and by the upgrade: the marks are made where they are missing
-- (which needs CREATEROLE).

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vlm_desk_login') THEN
        CREATE ROLE vlm_desk_login NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vlm_desk_disabled') THEN
        CREATE ROLE vlm_desk_disabled NOLOGIN;
    END IF;
END
$$;

-- True for a desk login that holds nothing else (see above).
CREATE OR REPLACE FUNCTION desk_login_only(role_id oid) RETURNS boolean
    LANGUAGE sql STABLE
    SET search_path = pg_catalog, pg_temp
    AS $$
        SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_auth_members m
                        WHERE m.member = r.oid AND m.roleid = 'vlm_desk_login'::pg_catalog.regrole)
           AND EXISTS (SELECT 1 FROM pg_catalog.pg_auth_members m
                        WHERE m.member = r.oid AND m.roleid = 'vlm_operator'::pg_catalog.regrole)
           AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_auth_members m
                            WHERE m.member = r.oid
                              AND m.roleid NOT IN ('vlm_desk_login'::pg_catalog.regrole,
                                                   'vlm_desk_disabled'::pg_catalog.regrole,
                                                   'vlm_operator'::pg_catalog.regrole))
           AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_auth_members m WHERE m.roleid = r.oid)
           AND NOT (r.rolsuper OR r.rolcreaterole OR r.rolcreatedb OR r.rolreplication OR r.rolbypassrls)
           AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_shdepend d
                            WHERE d.refclassid = 'pg_catalog.pg_authid'::pg_catalog.regclass
                              AND d.refobjid = r.oid)
           AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_database d WHERE d.datdba = r.oid)
           AND r.rolname OPERATOR(pg_catalog.<>) session_user
           AND r.rolname OPERATOR(pg_catalog.<>) current_user
          FROM pg_catalog.pg_roles r
         WHERE r.oid = role_id
    $$;

CREATE OR REPLACE FUNCTION updatelogins() RETURNS integer
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
DECLARE
    r record;
    changes integer := 0;
BEGIN
    FOR r IN
        SELECT DISTINCT u.LoginName AS login FROM public.tUsers u
         WHERE u.LoginName <> ''
           AND NOT EXISTS (SELECT 1 FROM pg_roles p
                            WHERE lower(p.rolname::text COLLATE "default") = lower(u.LoginName))
    LOOP
        IF lower(r.login) IN ('public', 'none') OR lower(r.login) LIKE 'pg\_%'
           OR octet_length(r.login) >= 64 THEN
            RAISE WARNING 'login "%" cannot be a server login name: skipped', r.login;
            CONTINUE;
        END IF;
        BEGIN
            EXECUTE format('CREATE ROLE %I LOGIN IN ROLE vlm_operator, vlm_desk_login', r.login);
            changes := changes + 1;
        EXCEPTION WHEN OTHERS THEN
            RAISE WARNING 'login "%" could not be created: %', r.login, SQLERRM;
        END;
    END LOOP;

    FOR r IN
        SELECT p.rolname, p.rolcanlogin,
               pg_has_role(p.oid, 'vlm_desk_disabled', 'MEMBER') AS disabled_here,
               EXISTS (SELECT 1 FROM public.tUsers u
                        WHERE u.LoginName <> ''
                          AND lower(u.LoginName) = lower(p.rolname::text COLLATE "default")) AS has_row
          FROM pg_roles p
         WHERE public.desk_login_only(p.oid)
    LOOP
        BEGIN
            IF r.has_row AND NOT r.rolcanlogin AND r.disabled_here THEN
                EXECUTE format('ALTER ROLE %I LOGIN', r.rolname);
                EXECUTE format('REVOKE vlm_desk_disabled FROM %I', r.rolname);
                changes := changes + 1;
            ELSIF NOT r.has_row AND r.rolcanlogin THEN
                EXECUTE format('ALTER ROLE %I NOLOGIN', r.rolname);
                EXECUTE format('GRANT vlm_desk_disabled TO %I', r.rolname);
                changes := changes + 1;
            END IF;
        EXCEPTION WHEN OTHERS THEN
            RAISE WARNING 'login "%" could not be changed: %', r.rolname, SQLERRM;
        END;
    END LOOP;
    RETURN changes;
END
$$;

ALTER FUNCTION desk_login_only(oid) OWNER TO vlm_loginowner;
REVOKE ALL ON FUNCTION desk_login_only(oid) FROM PUBLIC;
ALTER FUNCTION updatelogins() OWNER TO vlm_loginowner;
GRANT SELECT (LoginName) ON tUsers TO vlm_loginowner;
