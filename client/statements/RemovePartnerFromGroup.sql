-- Ends one group membership of a partner.
DELETE FROM tPartnerGroupMembers
WHERE PartnerGroupID = :groupid AND PartnerID = :partnerid
