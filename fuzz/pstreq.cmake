osi_fuzz(pstreq acs pst ses osix gend gea osiroot plat)
