-- Service level agreements.
SELECT SLAid, SLAname, ReactionTime, FullRestoreTime, Notes
FROM tSLA
ORDER BY SLAid
