INSERT INTO tCustomerContacts (CommunicationID, SendEmail, CustomerID, Value)
VALUES (1, 0, :customerid, :email)
