-- The additional customers become those of request (id).
INSERT INTO tIssueClients (IssueID, CustomerID)
SELECT CAST(:id AS integer), customerid FROM pg_temp.customers
