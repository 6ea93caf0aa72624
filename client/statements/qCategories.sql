-- Request categories.
SELECT * FROM tCategories ORDER BY CategoryName
