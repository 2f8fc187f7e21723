osi_fuzz(odbcmd gen osiroot plat)
