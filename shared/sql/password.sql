-- resetpass(login, verifier): sets the password of an operator's login to a
-- SCRAM-SHA-256 verifier that the administration tool computed on its own
-- side, so that the clear password never reaches the server or its log.
-- Only the login named exactly (letter case included) by the login name of
-- an active operator row with a password login (WinAuthentication not set)
-- qualifies, and only when updatelogins() made it and it holds nothing
-- else (desk_login_only, logins.sql).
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
    SET search_path = pg_catalog, pg_temp
    AS $$
DECLARE
    target name;
    fields text[];
    iterations numeric;
BEGIN
    -- Anything the server does not take as a verifier it would take as a
    -- clear password: SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>,
    -- an iteration count the server can hold, a salt and two keys of 32
    -- bytes, each in base64.
    fields := regexp_match(coalesce(verifier, ''),
                           '^SCRAM-SHA-256\$([0-9]{1,10}):([A-Za-z0-9+/]+={0,2})\$([A-Za-z0-9+/]+={0,2}):([A-Za-z0-9+/]+={0,2})$');
    IF fields IS NOT NULL THEN
        iterations := fields[1]::numeric;
        BEGIN
            IF iterations < 1 OR iterations > 2147483647
               OR length(fields[2]) % 4 <> 0 OR octet_length(decode(fields[2], 'base64')) < 1
               OR length(fields[3]) % 4 <> 0 OR octet_length(decode(fields[3], 'base64')) <> 32
               OR length(fields[4]) % 4 <> 0 OR octet_length(decode(fields[4], 'base64')) <> 32 THEN
                fields := NULL;
            END IF;
        EXCEPTION WHEN invalid_parameter_value THEN
            fields := NULL;
        END;
    END IF;
    IF fields IS NULL THEN
        RAISE EXCEPTION 'The new password must be given as a SCRAM-SHA-256 verifier.';
    END IF;
    IF login IS NULL OR login = '' OR NOT EXISTS (
            SELECT 1 FROM public.tUsers u
             WHERE u.LoginName = login
               AND u.Active = 1 AND coalesce(u.WinAuthentication, 0) = 0) THEN
        RAISE EXCEPTION 'Login "%" is not the password login of an active operator.', login;
    END IF;
    SELECT r.rolname INTO target FROM pg_roles r
     WHERE octet_length(login) < 64 AND r.rolname = login::name AND public.desk_login_only(r.oid);
    IF target IS NULL THEN
        RAISE EXCEPTION 'Login "%" is not an operator login whose password may be reset.', login;
    END IF;
    EXECUTE format('ALTER ROLE %I PASSWORD %L', target, verifier);
END
$$;
ALTER FUNCTION resetpass(varchar, text) OWNER TO vlm_loginowner;
REVOKE ALL ON FUNCTION resetpass(varchar, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION resetpass(varchar, text) TO vlm_admin;
