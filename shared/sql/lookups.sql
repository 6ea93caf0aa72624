-- What lets the client's everyday work cost what it shows: change counters
-- of the tables behind the lookup lists, and the indexes that searches by
-- name and the deletion of unused dictionary rows need. Run by create.sql
-- before roles.sql; it may run again on a database that has these objects
-- (the upgrade runs it as vlm_owner): every statement keeps what exists.

-- Change counters -------------------------------------------------------------
-- One row per table whose list the request list's refresh reads again. A
-- statement that writes the table adds one to its row in the same
-- transaction, so a client that read the counter before the list reads the
-- list again at its next refresh whenever the table changed meanwhile; an
-- unchanged counter means its list in the client is still current. The row
-- is locked until the writer's transaction ends, so the numbers of
-- committed changes never go back.
CREATE TABLE IF NOT EXISTS tListVersions (
    TableName varchar(63) PRIMARY KEY,
    Version   bigint NOT NULL DEFAULT 0
);
INSERT INTO tListVersions (TableName)
VALUES ('tpriorities'), ('tusers'), ('tcategories'), ('tstatuses'), ('tcustomers'), ('ttypes'), ('tsla')
ON CONFLICT (TableName) DO NOTHING;

-- Counts a statement on the table named by the trigger's argument, which
-- the trigger definitions below fix. A definer function, since writers of
-- the dictionaries may not write the counters; nobody may execute it
-- directly or hang it on a table of their own.
CREATE OR REPLACE FUNCTION vlm_list_changed() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    UPDATE public.tListVersions
       SET Version = Version OPERATOR(pg_catalog.+) 1
     WHERE TableName OPERATOR(pg_catalog.=) TG_ARGV[0];
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION vlm_list_changed() FROM PUBLIC;

-- A statement that changes no row counts as well: the client then reads
-- the list once more than needed, never once less.
CREATE OR REPLACE TRIGGER tPriorities_version AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tPriorities
    FOR EACH STATEMENT EXECUTE FUNCTION vlm_list_changed('tpriorities');
CREATE OR REPLACE TRIGGER tUsers_version AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tUsers
    FOR EACH STATEMENT EXECUTE FUNCTION vlm_list_changed('tusers');
CREATE OR REPLACE TRIGGER tCategories_version AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tCategories
    FOR EACH STATEMENT EXECUTE FUNCTION vlm_list_changed('tcategories');
CREATE OR REPLACE TRIGGER tStatuses_version AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tStatuses
    FOR EACH STATEMENT EXECUTE FUNCTION vlm_list_changed('tstatuses');
CREATE OR REPLACE TRIGGER tCustomers_version AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tCustomers
    FOR EACH STATEMENT EXECUTE FUNCTION vlm_list_changed('tcustomers');
CREATE OR REPLACE TRIGGER tTypes_version AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tTypes
    FOR EACH STATEMENT EXECUTE FUNCTION vlm_list_changed('ttypes');
CREATE OR REPLACE TRIGGER tSLA_version AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tSLA
    FOR EACH STATEMENT EXECUTE FUNCTION vlm_list_changed('tsla');

GRANT SELECT ON tListVersions TO vlm_operator;

-- Indexes ----------------------------------------------------------------------
-- Deleting a category, a configuration item or an operator checks that no
-- request names it; without these indexes each check reads every request.
-- The status and the responsible operator have theirs in create.sql.
CREATE INDEX IF NOT EXISTS tIssues_category ON tIssues (CategoryID);
CREATE INDEX IF NOT EXISTS tIssues_problem_ci ON tIssues (ProblemCIid);
CREATE INDEX IF NOT EXISTS tIssues_registered_by ON tIssues (RegisteredByUserID);
-- The same for an operator named by the configuration items' history.
CREATE INDEX IF NOT EXISTS tCIhistory_registered_by ON tCIhistory (RegisteredByUserID);

-- The partners window reads the partners a page at a time in name order
-- (NULL names first, ties by id): the first page, and each page next to
-- one read, come from this index without reading or sorting the table.
CREATE INDEX IF NOT EXISTS tCustomers_name_order ON tCustomers (CustomerName NULLS FIRST, CustomerID);

-- "Name contains" searches (ILIKE '%text%') of partners through trigram
-- matching. create.sql installs pg_trgm in the schema vlm_ext where the
-- database's owner may; without it the searches read the table.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_catalog.pg_extension e
                 JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) e.extnamespace
                WHERE e.extname OPERATOR(pg_catalog.=) 'pg_trgm'
                  AND n.nspname OPERATOR(pg_catalog.=) 'vlm_ext') THEN
        CREATE INDEX IF NOT EXISTS tCustomers_name_trgm ON public.tCustomers
            USING gin (CustomerName vlm_ext.gin_trgm_ops);
    END IF;
END
$$;
