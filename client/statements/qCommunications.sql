-- Kinds of partner contact (1 is e-mail).
SELECT CommunicationID, CommunicationName
FROM tCommunications
ORDER BY CommunicationID
