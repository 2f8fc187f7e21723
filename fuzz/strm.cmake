osi_fuzz(strm usr shm gen osiroot plat)
