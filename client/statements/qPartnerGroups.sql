-- Partner groups.
SELECT PartnerGroupID, PartnerGroupName
FROM tPartnerGroups
ORDER BY PartnerGroupID
