-- updatelogins(): makes the server logins follow the operator rows. For
-- every tUsers row with a login name, a missing role is created (LOGIN, no
-- password, member of vlm_operator) and a disabled member of vlm_operator
-- is enabled again; members of vlm_operator (directly or through
-- vlm_admin) that no longer have a row lose LOGIN. No other role is
-- touched, nor superusers, the group roles or the caller. Returns the
-- number of changes.
--
-- Login names are compared without regard to letter case in the
-- database's collation, as everywhere else (role names alone would fold
-- Latin letters only). A name the server cannot take as a role (reserved
-- names such as public, none or pg_..., names longer than a role name may
-- be) is skipped with a warning; the other accounts are still handled.
--
-- It needs CREATEROLE and belongs to vlm_loginowner, which owns nothing
-- else; login functions added later belong to it likewise.

CREATE OR REPLACE FUNCTION updatelogins() RETURNS integer
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = public, pg_temp
    AS $$
DECLARE
    r record;
    changes integer := 0;
    operator_role oid := (SELECT oid FROM pg_roles WHERE rolname = 'vlm_operator');
BEGIN
    FOR r IN
        SELECT DISTINCT u.LoginName AS login FROM tUsers u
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
            EXECUTE format('CREATE ROLE %I LOGIN IN ROLE vlm_operator', r.login);
            changes := changes + 1;
        EXCEPTION WHEN OTHERS THEN
            RAISE WARNING 'login "%" could not be created: %', r.login, SQLERRM;
        END;
    END LOOP;

    FOR r IN
        SELECT p.rolname, p.rolcanlogin,
               EXISTS (SELECT 1 FROM tUsers u
                        WHERE u.LoginName <> ''
                          AND lower(u.LoginName) = lower(p.rolname::text COLLATE "default")) AS has_row
          FROM pg_roles p
         WHERE pg_has_role(p.oid, operator_role, 'MEMBER') AND NOT p.rolsuper
           AND NOT (p.rolcreaterole OR p.rolcreatedb OR p.rolreplication OR p.rolbypassrls)
           AND p.oid <> (SELECT datdba FROM pg_database WHERE datname = current_database())
           AND p.rolname NOT IN ('vlm_admin', 'vlm_operator', 'vlm_mailgate', 'vlm_owner', 'vlm_loginowner')
           AND p.rolname <> session_user AND p.oid <> (SELECT oid FROM pg_roles WHERE rolname = current_user)
    LOOP
        CONTINUE WHEN r.has_row = r.rolcanlogin;
        BEGIN
            EXECUTE format('ALTER ROLE %I %s', r.rolname, CASE WHEN r.has_row THEN 'LOGIN' ELSE 'NOLOGIN' END);
            changes := changes + 1;
        EXCEPTION WHEN OTHERS THEN
            RAISE WARNING 'login "%" could not be changed: %', r.rolname, SQLERRM;
        END;
    END LOOP;
    RETURN changes;
END
$$;

ALTER FUNCTION updatelogins() OWNER TO vlm_loginowner;
GRANT SELECT (LoginName) ON tUsers TO vlm_loginowner;
