osi_fuzz(ftmatrc ftm gea gen osiroot plat)
