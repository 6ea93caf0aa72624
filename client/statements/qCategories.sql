-- Request categories.
SELECT CategoryID, CategoryName
FROM tCategories
ORDER BY CategoryName NULLS FIRST, CategoryID
