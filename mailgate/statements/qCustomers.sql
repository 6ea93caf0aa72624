SELECT cc.CustomerID
  FROM tCustomerContacts cc
 WHERE cc.CustomerID IS NOT NULL AND length(rtrim(cc.Value)) > 0 AND cc.CommunicationID = 1
   AND lower(cc.Value) = lower(CAST(:email AS text))
 ORDER BY cc.ContactID
 LIMIT 1
