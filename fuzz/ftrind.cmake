osi_fuzz(ftrind ftr ftrdflt ftc ftm usr shm gen osiroot plat)
