-- Adds every member of partner group groupid to request id, except the
-- main customer of the request and the customers listed already.
INSERT INTO tIssueClients (IssueID, CustomerID)
SELECT DISTINCT CAST(:id AS integer), m.PartnerID
FROM tPartnerGroupMembers m
WHERE m.PartnerGroupID = :groupid
  AND m.PartnerID IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM tIssues t WHERE t.IssueID = :id AND t.CustomerID = m.PartnerID)
ON CONFLICT DO NOTHING
