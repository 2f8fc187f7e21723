if(TARGET ftr)
  osi_bench(ftr_blk ftr ftrdflt ftc ftm usr shm gen osiroot plat)
endif()
