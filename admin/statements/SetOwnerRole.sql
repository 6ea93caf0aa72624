-- The upgrade works as the schema's owner until its transaction ends.
SET LOCAL ROLE vlm_owner
