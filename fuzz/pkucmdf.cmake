osi_fuzz(pkucmdf pku osiroot plat)
