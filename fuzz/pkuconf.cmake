osi_fuzz(pkuconf pku osiroot plat)
