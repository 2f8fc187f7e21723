osi_fuzz(ftmsel ftm gea gen osiroot plat)
