-- Adds customer cid to request id; a customer already listed is kept
-- as it is, also when another operator adds it at the same moment.
INSERT INTO tIssueClients (IssueID, CustomerID)
VALUES (:id, :cid)
ON CONFLICT DO NOTHING
