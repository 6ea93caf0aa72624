-- Removes customer cid from the additional customers of request iid.
DELETE FROM tIssueClients WHERE IssueID = :iid AND CustomerID = :cid
