-- resetpass(login, verifier): sets the password of an operator's login to a
-- SCRAM-SHA-256 verifier that the administration tool computed on its own
-- side, so that the clear password never reaches the server or its log.
-- Only the login of an active operator row with a password login
-- (WinAuthentication not set) qualifies, and only when it is a member of
-- vlm_operator, not a superuser and not one of the system's own roles or a
-- member of the roles that own the schema or the logins.
--
-- The function runs as vlm_loginowner, the NOLOGIN role that may change
-- logins (CREATEROLE) and owns nothing but the login functions.

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vlm_loginowner') THEN
        CREATE ROLE vlm_loginowner NOLOGIN CREATEROLE;
    END IF;
END
$$;
GRANT USAGE ON SCHEMA public TO vlm_loginowner;
GRANT SELECT (LoginName, Active, WinAuthentication) ON tUsers TO vlm_loginowner;

CREATE OR REPLACE FUNCTION resetpass(login varchar, verifier text) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = public, pg_temp
    AS $$
DECLARE
    target name;
BEGIN
    -- Anything but a verifier would be taken as a clear password.
    IF verifier IS NULL OR verifier !~ '^SCRAM-SHA-256\$[0-9]+:[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$' THEN
        RAISE EXCEPTION 'The new password must be given as a SCRAM-SHA-256 verifier.';
    END IF;
    IF login IS NULL OR login = '' OR NOT EXISTS (
            SELECT 1 FROM tUsers u
             WHERE u.LoginName <> '' AND lower(u.LoginName) = lower(login)
               AND u.Active = 1 AND coalesce(u.WinAuthentication, 0) = 0) THEN
        RAISE EXCEPTION 'Login "%" is not the password login of an active operator.', login;
    END IF;
    SELECT r.rolname INTO target FROM pg_roles r
     WHERE lower(r.rolname::text COLLATE "default") = lower(login)
       AND pg_has_role(r.oid, 'vlm_operator', 'MEMBER')
       AND NOT r.rolsuper
       -- Roles that may create roles or databases, replicate or bypass row
       -- security, and the database's owner, stay out of an operator
       -- administrator's reach.
       AND NOT (r.rolcreaterole OR r.rolcreatedb OR r.rolreplication OR r.rolbypassrls)
       AND r.oid <> (SELECT datdba FROM pg_database WHERE datname = current_database())
       AND r.rolname NOT IN ('vlm_operator', 'vlm_admin', 'vlm_mailgate', 'vlm_owner', 'vlm_loginowner')
       AND NOT EXISTS (SELECT 1 FROM pg_roles g
                        WHERE g.rolname IN ('vlm_owner', 'vlm_loginowner', 'vlm_mailgate')
                          AND pg_has_role(r.oid, g.oid, 'MEMBER'));
    IF target IS NULL THEN
        RAISE EXCEPTION 'Login "%" is not an operator login whose password may be reset.', login;
    END IF;
    EXECUTE format('ALTER ROLE %I PASSWORD %L', target, verifier);
END
$$;
ALTER FUNCTION resetpass(varchar, text) OWNER TO vlm_loginowner;
REVOKE ALL ON FUNCTION resetpass(varchar, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION resetpass(varchar, text) TO vlm_admin;
