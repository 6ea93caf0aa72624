DELETE FROM tMailIds
 WHERE ReceivedOn < vlm_now() - make_interval(days => CAST(:days AS integer))
