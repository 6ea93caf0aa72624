-- The revision of the database's schema, locked until the transaction of
-- the upgrade ends.
SELECT Revision FROM public.vlm_schema_revision FOR UPDATE
