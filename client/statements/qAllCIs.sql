-- The whole configuration database: every item with its model, status,
-- supplier, producer and owner. Notes_1 holds the notes of the model. Items
-- whose status, supplier, model, producer or owner is missing are left out.
SELECT c.CIid, c.ModelID, c.Serial, c.SupplierID, c.CIStatusID, c.WarrantyEXP, c.Notes,
       c.OwnerID, c.HostName, c.LastIssueID,
       m.ModelName, m.Version, m.ProducerID, m.Notes AS Notes_1,
       s.CIstatus,
       su.CustomerName AS Supplier,
       p.CustomerName AS Producer,
       o.CustomerName AS owner
FROM tCIs c
INNER JOIN tCIstatuses s ON c.CIStatusID = s.CIStatusID
INNER JOIN tCustomers su ON c.SupplierID = su.CustomerID
INNER JOIN tModels m ON c.ModelID = m.ModelID
INNER JOIN tCustomers p ON m.ProducerID = p.CustomerID
INNER JOIN tCustomers o ON c.OwnerID = o.CustomerID
ORDER BY c.CIid
