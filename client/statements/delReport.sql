-- Removes one catalogue row.
DELETE FROM tReports WHERE ReportID = :id
