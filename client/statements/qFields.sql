-- The saved layout of one grid of an operator. Applied row by row, so the
-- rows come in display order.
SELECT UserID, ColumnName, ColumnWidth, ColumnIndex, Visible, TableName
FROM uFields
WHERE UserID = :userid AND TableName = :tablename
ORDER BY ColumnIndex
