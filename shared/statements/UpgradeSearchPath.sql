-- The schema files name the schema's objects without a schema; only the
-- database's own schema is searched (a login's own temporary objects last).
SET LOCAL search_path = public, pg_temp
