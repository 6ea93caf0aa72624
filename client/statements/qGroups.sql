-- The groups that one partner belongs to.
SELECT m.PartnerGroupID, m.PartnerID, g.PartnerGroupName
FROM tPartnerGroupMembers m
JOIN tPartnerGroups g ON g.PartnerGroupID = m.PartnerGroupID
WHERE m.PartnerID = :id
ORDER BY m.PartnerGroupID
