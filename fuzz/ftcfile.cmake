osi_fuzz(ftcfile ftc usr shm gen osiroot plat)
