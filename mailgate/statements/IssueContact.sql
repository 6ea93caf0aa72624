SELECT 1
  FROM tCustomerContacts cc
 WHERE cc.CommunicationID = 1 AND cc.SendEmail = 1 AND length(rtrim(cc.Value)) > 0
   AND lower(cc.Value) = lower(CAST(:email AS text))
   AND cc.CustomerID IN (SELECT CustomerID FROM tIssueClients WHERE IssueID = :issue
                         UNION
                         SELECT CustomerID FROM tIssues WHERE IssueID = :request)
 LIMIT 1
