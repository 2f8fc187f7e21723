osi_fuzz(pstdec pst gend gea osiroot plat)
