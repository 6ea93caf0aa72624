-- Operators: active ones first, then by name.
SELECT UserID, UserName, Level, Notes, Active, LoginName, CheckNUIssues
FROM tUsers
ORDER BY Active DESC NULLS LAST, UserName NULLS FIRST, UserID
