-- What the Today statistics need to read only the requests that can count:
-- the open ones, and those received or closed in the chosen month. Run
-- after roles.sql: it grants to the operators' role.

-- The month searches go over all operators; the responsible operator is
-- not part of them, so the (UserID, ...) indexes cannot serve them. The
-- closing month is searched through tIssues_end (create.sql).
CREATE INDEX IF NOT EXISTS tIssues_received ON tIssues (ReceivedOn);

-- The statuses whose requests the statistics count whatever their dates:
-- the open ones (isClose = 0) and "in progress" and "paused". A stable
-- function, so that the planner reads the list while planning and sees
-- how few requests are in those statuses; a sub-select in its place would
-- make it expect most of the table and read all of it.
CREATE OR REPLACE FUNCTION vlm_today_statuses() RETURNS smallint[]
    LANGUAGE plpgsql STABLE
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    RETURN ARRAY(SELECT StatusID FROM public.tStatuses WHERE isClose = 0 OR StatusID IN (4, 5));
END
$$;
REVOKE ALL ON FUNCTION vlm_today_statuses() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vlm_today_statuses() TO vlm_operator;
