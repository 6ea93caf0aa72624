-- Lists the members of partner group id that are neither listed yet nor
-- the main customer.
INSERT INTO pg_temp.customers (customerid)
SELECT m.PartnerID
FROM tPartnerGroupMembers m
WHERE m.PartnerGroupID = CAST(:id AS integer)
  AND m.PartnerID <> CAST(:main AS integer)
  AND NOT EXISTS (SELECT 1 FROM pg_temp.customers t WHERE t.customerid = m.PartnerID)
