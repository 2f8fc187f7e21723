osi_fuzz(pstdusd pst gend gea osiroot plat)
