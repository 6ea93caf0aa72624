-- What the login that runs the upgrade lacks, one row each, before
-- anything is changed:
--   create <role>  an owner role that does not exist yet, and the login
--                  may not create it (neither superuser nor CREATEROLE);
--   member <role>  an owner role the login is not a member of and cannot
--                  lend itself (no CREATEROLE): the upgrade replaces what
--                  both owners own;
--   owner <role>   a role that owns objects of the schema, which the
--                  upgrade hands to vlm_owner, and the login is not it nor
--                  a member of it (the report templates' role keeps its
--                  function).
-- Each row also names the login.
SELECT CASE WHEN r.oid IS NULL THEN 'create' ELSE 'member' END AS kind, x.name::text AS name,
       current_user::text AS login, x.n AS position
  FROM unnest(ARRAY['vlm_owner', 'vlm_loginowner']) WITH ORDINALITY AS x (name, n)
  LEFT JOIN pg_catalog.pg_roles r ON r.rolname = x.name
  JOIN pg_catalog.pg_roles me ON me.rolname = current_user
 WHERE NOT me.rolsuper AND NOT me.rolcreaterole
   AND (r.oid IS NULL OR NOT pg_catalog.pg_has_role(current_user, r.oid, 'USAGE'))
UNION ALL
SELECT DISTINCT 'owner', o.rolname::text, current_user::text, 0
  FROM (SELECT c.relowner AS owner FROM pg_catalog.pg_class c
         WHERE c.relnamespace = 'public'::regnamespace
        UNION
        SELECT p.proowner FROM pg_catalog.pg_proc p
         WHERE p.pronamespace = 'public'::regnamespace) s
  JOIN pg_catalog.pg_roles o ON o.oid = s.owner
 WHERE o.rolname NOT IN ('vlm_owner', 'vlm_loginowner', 'vlm_reportreader')
   AND NOT pg_catalog.pg_has_role(current_user, o.oid, 'USAGE')
ORDER BY kind, position, name
