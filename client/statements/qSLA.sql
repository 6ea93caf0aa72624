-- Service level agreements.
SELECT * FROM tSLA
