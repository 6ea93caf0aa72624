-- Active operators, offered as the responsible operator of requests.
SELECT * FROM tUsers WHERE Active = 1 ORDER BY UserName
