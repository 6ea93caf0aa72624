SELECT r FROM report_rows(:statement, CAST(:integers AS integer[]), CAST(:dates AS date[])) AS r
