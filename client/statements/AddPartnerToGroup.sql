-- Makes a partner a member of a group; the key refuses a second membership.
INSERT INTO tPartnerGroupMembers (PartnerGroupID, PartnerID)
VALUES (:groupid, :partnerid)
