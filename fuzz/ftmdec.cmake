osi_fuzz(ftmdec ftm gea gen osiroot plat)
