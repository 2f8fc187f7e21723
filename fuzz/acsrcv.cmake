osi_fuzz(acsrcv acs pst gend gea osiroot plat)
