-- Lists the members of partner group :id that are neither listed yet nor
-- the main customer :main.
INSERT INTO pg_temp.customers (customerid)
SELECT m.PartnerID
FROM tPartnerGroupMembers m
WHERE m.PartnerGroupID = :id
  AND m.PartnerID <> :main
  AND NOT EXISTS (SELECT 1 FROM pg_temp.customers t WHERE t.customerid = m.PartnerID)
