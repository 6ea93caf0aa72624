-- Configuration-item models.
SELECT ModelID, ModelName, Version, ProducerID, Notes
FROM tModels
ORDER BY ModelName NULLS FIRST, Version NULLS FIRST, ModelID
