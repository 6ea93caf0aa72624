-- A new catalogue row with an empty name; the other columns take the
-- table's defaults. Returns its id.
INSERT INTO tReports (ReportName) VALUES ('')
RETURNING ReportID
