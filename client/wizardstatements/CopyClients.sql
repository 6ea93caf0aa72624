-- The additional customers become those of request :id.
INSERT INTO tIssueClients (IssueID, CustomerID)
SELECT :id, customerid FROM pg_temp.customers
