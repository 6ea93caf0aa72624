SET LOCAL ROLE vlm_reportreader
