SELECT c.CustomerID
  FROM tCustomers c
  JOIN tCustomerContacts cc ON cc.CustomerID = c.CustomerID
 WHERE length(rtrim(cc.Value)) > 0 AND cc.CommunicationID = 1
   AND lower(cc.Value) = lower(CAST(:email AS text))
 ORDER BY cc.ContactID
 LIMIT 1
