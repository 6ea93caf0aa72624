-- The configuration items owned by the main or an additional customer of
-- request id, with the names of their owner and supplier. One list of
-- owners, so that the owner index finds the items.
SELECT c.CIid, c.ModelID, c.Serial, c.SupplierID, c.CIStatusID, c.WarrantyEXP, c.Notes,
       c.OwnerID, c.HostName, c.LastIssueID, o.CustomerName AS owner, su.CustomerName AS Supplier
FROM tCIs c
INNER JOIN tCustomers o ON o.CustomerID = c.OwnerID
LEFT JOIN tCustomers su ON su.CustomerID = c.SupplierID
WHERE c.OwnerID IN (SELECT t.CustomerID FROM tIssues t WHERE t.IssueID = :id
                    UNION
                    SELECT ic.CustomerID FROM tIssueClients ic WHERE ic.IssueID = :id)
ORDER BY c.CIid
