-- The change history of every configuration item. Rows whose models,
-- owners or registering operator are missing are left out.
SELECT x.UserName AS RegisteredBy,
       h.RecID, h.RecDateTime, h.CIid, h.RegisteredByUserID, h.OldModelID, h.NewModelID,
       h.OldOwnerID, h.NewOwnerID, h.IssueID,
       oc.CustomerName AS OldOwner, nc.CustomerName AS NewOwner,
       om.ModelName AS OldModelName, om.Version AS OldVersion,
       nm.ModelName AS NewModelName, nm.Version AS NewVersion
FROM tCIhistory h
INNER JOIN tModels om ON h.OldModelID = om.ModelID
INNER JOIN tUsers x ON x.UserID = h.RegisteredByUserID
INNER JOIN tModels nm ON h.NewModelID = nm.ModelID
INNER JOIN tCustomers oc ON h.OldOwnerID = oc.CustomerID
INNER JOIN tCustomers nc ON h.NewOwnerID = nc.CustomerID
ORDER BY h.RecID
