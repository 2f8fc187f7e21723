osi_fuzz(rosdec ros pst gend gea osiroot plat)
