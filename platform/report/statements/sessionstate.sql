-- What a report's statement must leave as it was: the role and the login,
-- the settings set in the session, its advisory locks and its prepared
-- statements; one line each, in order.
SELECT 'role ' || current_user || ', login ' || session_user AS item
UNION ALL
SELECT 'setting ' || name || ' = ' || coalesce(setting, '') FROM pg_catalog.pg_settings WHERE source <> 'default'
UNION ALL
SELECT 'advisory lock ' || coalesce(classid::text, '') || '/' || coalesce(objid::text, '') || '/' || mode
  FROM pg_catalog.pg_locks
 WHERE pid = pg_catalog.pg_backend_pid() AND locktype = 'advisory'
UNION ALL
SELECT 'prepared statement ' || name FROM pg_catalog.pg_prepared_statements
ORDER BY 1
