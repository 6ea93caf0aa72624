-- The reports folder of every workstation, in the one settings row.
UPDATE SystemSettings SET ReportsPath = :path
