-- Change records of configuration items: the database writes one whenever
-- an item's model or owner changes. The request the item was saved from
-- (LastIssueID) and the operator of the login go with it.

CREATE OR REPLACE FUNCTION tCIs_log_history() RETURNS trigger
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $$
BEGIN
    IF NEW.ModelID IS DISTINCT FROM OLD.ModelID OR NEW.OwnerID IS DISTINCT FROM OLD.OwnerID THEN
        INSERT INTO public.tCIhistory (CIid, RegisteredByUserID, OldModelID, NewModelID, OldOwnerID, NewOwnerID, IssueID)
        VALUES (NEW.CIid, public.vlm_current_user(), OLD.ModelID, NEW.ModelID, OLD.OwnerID, NEW.OwnerID, NEW.LastIssueID);
    END IF;
    RETURN NULL;
END
$$;

DROP TRIGGER IF EXISTS tCIs_log_history ON tCIs;
CREATE TRIGGER tCIs_log_history
    AFTER UPDATE ON tCIs
    FOR EACH ROW
    EXECUTE FUNCTION tCIs_log_history();
