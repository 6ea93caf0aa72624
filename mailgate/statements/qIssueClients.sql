SELECT cc.CustomerID, cc.Value AS email
  FROM tCustomerContacts cc
 WHERE length(rtrim(cc.Value)) > 0 AND cc.CommunicationID = 1 AND cc.SendEmail = 1
   AND cc.CustomerID IN (SELECT CustomerID FROM tIssueClients WHERE IssueID = :issue
                         UNION
                         SELECT CustomerID FROM tIssues WHERE IssueID = :request)
 ORDER BY cc.ContactID
