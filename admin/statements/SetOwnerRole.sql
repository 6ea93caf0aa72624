-- The upgrade works as the owner of the schema until its transaction ends.
SET LOCAL ROLE vlm_owner
