-- The one settings row and the server login of the connection.
SELECT ReportsPath, LanguageID, DBVersion, session_user::varchar(128) AS sysuser
FROM SystemSettings
