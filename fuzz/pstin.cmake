osi_fuzz(pstin pst ses osix gend gea osiroot plat)
