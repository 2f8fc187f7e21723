osi_fuzz(pstin acs pst ses osix gend gea osiroot plat)
