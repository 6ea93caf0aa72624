-- Request types.
SELECT * FROM tTypes ORDER BY TypeID
