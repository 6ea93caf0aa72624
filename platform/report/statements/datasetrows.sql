SELECT r FROM vlm_report_rows(:statement, CAST(:integers AS integer[]), CAST(:dates AS date[])) AS r
