-- Kinds of request history entries.
SELECT ActionTypeID, ActionName, SendReport
FROM tActionTypes
ORDER BY ActionTypeID
