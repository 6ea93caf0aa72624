-- Request types.
SELECT TypeID, TypeName
FROM tTypes
ORDER BY TypeID
