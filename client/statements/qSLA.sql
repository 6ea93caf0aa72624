-- Service level agreements.
SELECT * FROM tSLA ORDER BY SLAname
