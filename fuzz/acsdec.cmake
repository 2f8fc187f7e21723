osi_fuzz(acsdec acs pst gend gea osiroot plat)
