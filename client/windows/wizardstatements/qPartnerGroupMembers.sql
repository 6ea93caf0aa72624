-- One member of partner group (id).
SELECT c.CustomerID, c.CustomerName
FROM tPartnerGroupMembers m
INNER JOIN tCustomers c ON m.PartnerID = c.CustomerID
WHERE m.PartnerGroupID = :id
ORDER BY c.CustomerName, c.CustomerID
LIMIT 1
