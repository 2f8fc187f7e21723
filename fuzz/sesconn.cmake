osi_fuzz(sesconn ses osix gend osiroot plat)
