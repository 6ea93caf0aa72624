-- The operator accounts: active ones first, each group by name.
SELECT UserID, UserName, Level, Notes, Active, LoginName, WinAuthentication, CheckNUIssues
FROM tUsers
ORDER BY Active DESC NULLS LAST, UserName NULLS FIRST
