osi_fuzz(ftmfcd ftm gea gen osiroot plat)
