-- updatelogins(): makes the server logins follow the operator rows. For
-- every tUsers row with a login name, a missing role is created (LOGIN, no
-- password, member of vlm_operator) and a disabled member of vlm_operator
-- is enabled again; members of vlm_operator (directly or through
-- vlm_admin) that no longer have a row lose LOGIN. No other role is
-- touched, nor superusers, the group roles or the caller. Returns the
-- number of changes.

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
           AND NOT EXISTS (SELECT 1 FROM pg_roles p WHERE lower(p.rolname) = lower(u.LoginName))
    LOOP
        EXECUTE format('CREATE ROLE %I LOGIN IN ROLE vlm_operator', r.login);
        changes := changes + 1;
    END LOOP;

    FOR r IN
        SELECT p.rolname, p.rolcanlogin,
               EXISTS (SELECT 1 FROM tUsers u
                        WHERE u.LoginName <> '' AND lower(u.LoginName) = lower(p.rolname)) AS has_row
          FROM pg_roles p
         WHERE pg_has_role(p.oid, operator_role, 'MEMBER') AND NOT p.rolsuper AND p.rolname NOT IN ('vlm_admin', 'vlm_operator', 'vlm_mailgate')
           AND p.rolname <> session_user AND p.oid <> (SELECT oid FROM pg_roles WHERE rolname = current_user)
    LOOP
        IF r.has_row AND NOT r.rolcanlogin THEN
            EXECUTE format('ALTER ROLE %I LOGIN', r.rolname);
            changes := changes + 1;
        ELSIF NOT r.has_row AND r.rolcanlogin THEN
            EXECUTE format('ALTER ROLE %I NOLOGIN', r.rolname);
            changes := changes + 1;
        END IF;
    END LOOP;
    RETURN changes;
END
$$;
