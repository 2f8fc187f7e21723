osi_fuzz(ftifile fti ftc usr shm gen osiroot plat)
