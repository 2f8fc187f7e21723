osi_fuzz(pstddta pst gend gea osiroot plat)
