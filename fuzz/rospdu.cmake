osi_fuzz(rospdu ros pst gend gea osiroot plat)
