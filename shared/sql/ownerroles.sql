-- The owners and the group roles the logins are members of (roles.sql
-- grants their rights). Run by create.sql and by the administration tool's
-- upgrade: a missing role is created and one whose attributes differ is
-- corrected; where everything is in place nothing is changed, so that a
-- login without CREATEROLE can run it on a database that has its roles.
DO $$
DECLARE
    r record;
    me record;
BEGIN
    SELECT * INTO me FROM pg_roles WHERE rolname = current_user;
    -- name, attributes, and whether the role may create roles
    FOR r IN SELECT x.name, x.attributes, x.createrole, p.oid IS NOT NULL AS present,
                    coalesce(p.rolsuper OR p.rolreplication OR p.rolbypassrls, false) AS privileged,
                    coalesce(p.rolcanlogin OR (x.createrole IS NOT NULL
                                               AND (p.rolcreatedb OR p.rolcreaterole <> x.createrole)), false) AS differs
               FROM (VALUES
                    ('vlm_owner', 'NOLOGIN NOCREATEDB NOCREATEROLE', false),
                    ('vlm_loginowner', 'NOLOGIN NOCREATEDB CREATEROLE', true),
                    ('vlm_operator', 'NOLOGIN', NULL),
                    ('vlm_admin', 'NOLOGIN', NULL),
                    ('vlm_mailgate', 'NOLOGIN', NULL),
                    -- marks of the logins updatelogins() made (logins.sql)
                    ('vlm_desk_login', 'NOLOGIN', NULL),
                    ('vlm_desk_disabled', 'NOLOGIN', NULL)) AS x (name, attributes, createrole)
               LEFT JOIN pg_roles p ON p.rolname = x.name
    LOOP
        CONTINUE WHEN r.present AND NOT r.privileged AND NOT r.differs;
        IF NOT (me.rolsuper OR me.rolcreaterole) THEN
            RAISE EXCEPTION 'role % is missing or has other attributes: creating or correcting it needs CREATEROLE', r.name
                USING ERRCODE = 'insufficient_privilege';
        END IF;
        IF r.privileged THEN
            -- Only a superuser may take these away; nobody should have given them.
            EXECUTE format('ALTER ROLE %I NOSUPERUSER NOREPLICATION NOBYPASSRLS', r.name);
        END IF;
        IF r.present THEN
            EXECUTE format('ALTER ROLE %I %s', r.name, r.attributes);
        ELSE
            EXECUTE format('CREATE ROLE %I %s', r.name, r.attributes);
        END IF;
    END LOOP;
    IF NOT EXISTS (SELECT 1 FROM pg_auth_members
                    WHERE roleid = 'vlm_operator'::regrole AND member = 'vlm_admin'::regrole) THEN
        IF NOT (me.rolsuper OR me.rolcreaterole) THEN
            RAISE EXCEPTION 'vlm_admin is not a member of vlm_operator: granting it needs CREATEROLE'
                USING ERRCODE = 'insufficient_privilege';
        END IF;
        GRANT vlm_operator TO vlm_admin;
    END IF;
    -- A role with CREATEROLE that runs this hands its objects to the owners
    -- (ownership.sql), which needs membership in them until then.
    IF NOT me.rolsuper THEN
        CREATE TEMP TABLE IF NOT EXISTS vlm_lent_membership (role_name name) ON COMMIT DROP;
        FOR r IN SELECT x AS name FROM unnest(ARRAY['vlm_owner', 'vlm_loginowner']::name[]) x
                  WHERE NOT pg_has_role(current_user, x, 'MEMBER')
        LOOP
            IF NOT me.rolcreaterole THEN
                RAISE EXCEPTION 'the upgrade needs membership in %', r.name
                    USING ERRCODE = 'insufficient_privilege';
            END IF;
            EXECUTE format('GRANT %I TO %I', r.name, current_user);
            INSERT INTO vlm_lent_membership VALUES (r.name);
        END LOOP;
    END IF;
    -- The owner creates and replaces the schema's objects (upgrades); the
    -- login owner creates its functions while this script runs and hands
    -- them over (ownership.sql takes the right back). Only the schema's
    -- owner can grant these; whoever else runs this finds them in place.
    IF pg_has_role(current_user, (SELECT nspowner FROM pg_namespace WHERE nspname = 'public'), 'USAGE') THEN
        GRANT CREATE, USAGE ON SCHEMA public TO vlm_owner, vlm_loginowner;
    ELSIF NOT (has_schema_privilege('vlm_owner', 'public', 'CREATE') AND has_schema_privilege('vlm_owner', 'public', 'USAGE')) THEN
        RAISE EXCEPTION 'vlm_owner may not create objects in schema public: granting it needs the owner of the database'
            USING ERRCODE = 'insufficient_privilege';
    END IF;
END
$$;
-- Functions the owners create later (an upgrade) are not executable by
-- everyone either.
ALTER DEFAULT PRIVILEGES FOR ROLE vlm_owner REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC;
ALTER DEFAULT PRIVILEGES FOR ROLE vlm_loginowner REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC;
