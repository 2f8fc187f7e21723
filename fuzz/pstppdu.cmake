osi_fuzz(pstppdu pst gend gea osiroot plat)
