-- Removes every saved grid layout of an operator.
DELETE FROM uFields WHERE UserID = :userid
