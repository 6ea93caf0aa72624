WITH customer AS (
    INSERT INTO tCustomers (CustomerName, Active)
    VALUES (:name, 1)
    RETURNING CustomerID
), contact AS (
    INSERT INTO tCustomerContacts (CommunicationID, SendEmail, CustomerID, Value)
    SELECT 1, 1, CustomerID, CAST(:email AS varchar) FROM customer
)
SELECT CustomerID AS identity FROM customer
