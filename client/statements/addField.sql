-- One column of a saved grid layout.
INSERT INTO uFields (UserID, TableName, ColumnIndex, ColumnName, ColumnWidth, Visible)
VALUES (:userid, :TableName, :ColumnIndex, :ColumnName, :ColumnWidth, :Visible)
