osi_fuzz(ftm3dec ftm gea gen osiroot plat)
