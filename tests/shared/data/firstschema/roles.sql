-- Roles and rights. Logins are members of one of these group roles:
--   vlm_operator  what the client's statements need
--   vlm_admin     adds operator accounts, logins and the upgrade
--   vlm_mailgate  what the mail gateway needs
-- Roles belong to the whole server, so they may exist already.

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vlm_operator') THEN
        CREATE ROLE vlm_operator NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vlm_admin') THEN
        CREATE ROLE vlm_admin NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vlm_mailgate') THEN
        CREATE ROLE vlm_mailgate NOLOGIN;
    END IF;
END
$$;
GRANT vlm_operator TO vlm_admin;

REVOKE ALL ON ALL TABLES IN SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO vlm_operator, vlm_mailgate;
GRANT SELECT ON ALL TABLES IN SCHEMA public TO vlm_operator, vlm_mailgate;

-- Operators: requests, comments, attachments, partners, dictionaries,
-- configuration items, reports and their own grid layouts.
GRANT INSERT, UPDATE ON tIssues TO vlm_operator;
GRANT INSERT ON tIssueHistory TO vlm_operator;
GRANT INSERT, DELETE ON tIssueClients TO vlm_operator;
GRANT INSERT, UPDATE, DELETE ON
    tIssueFiles, tStatuses, tActionTypes, tSLA, tCustomers, tCustomerContacts, tCommunications,
    tPartnerGroups, tPartnerGroupMembers, tCategories, tProblemStatuses, tModels, tCIstatuses,
    tProblems, tCIs, tReports, uFields
    TO vlm_operator;
-- An operator may edit an account's name and flags, never its login.
GRANT UPDATE (UserName, Level, Notes, Active, CheckNUIssues) ON tUsers TO vlm_operator;
GRANT UPDATE (ReportsPath, LanguageID) ON SystemSettings TO vlm_operator;

-- Administrators: accounts and logins, the database version.
GRANT INSERT, UPDATE, DELETE ON tUsers TO vlm_admin;
GRANT UPDATE ON SystemSettings TO vlm_admin;
REVOKE ALL ON FUNCTION updatelogins() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION updatelogins() TO vlm_admin;

-- The mail gateway: new and reopened requests, staged files, new partners
-- and their addresses, and the handled mark of history rows.
GRANT INSERT, UPDATE ON tIssues, tIssueFiles TO vlm_mailgate;
GRANT INSERT ON tIssueHistory, tCustomers, tCustomerContacts TO vlm_mailgate;
GRANT UPDATE (Report) ON tIssueHistory TO vlm_mailgate;
REVOKE ALL ON FUNCTION mailgate_reopenissue(integer, varchar, integer[]) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION mailgate_reopenissue(integer, varchar, integer[]) TO vlm_mailgate;
