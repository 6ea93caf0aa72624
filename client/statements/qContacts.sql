-- The contact entries of one partner.
SELECT ContactID, CustomerID, CommunicationID, Value, SendEmail
FROM tCustomerContacts
WHERE CustomerID = :id
ORDER BY ContactID
