osi_fuzz(ftmadai ftm osix gea gen osiroot plat)
