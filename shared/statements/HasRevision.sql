-- Whether the database records its schema's revision (a database made
-- before revisions were recorded does not).
SELECT pg_catalog.to_regclass('public.vlm_schema_revision') IS NOT NULL
