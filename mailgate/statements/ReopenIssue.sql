SELECT mailgate_reopenissue(:id, CAST(:s AS varchar), CAST(:files AS integer[]))
