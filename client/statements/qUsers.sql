-- Operators, for the responsible-operator box of the request editor.
SELECT * FROM tUsers ORDER BY Active DESC, UserName
