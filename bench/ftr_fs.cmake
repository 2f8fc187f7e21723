if(TARGET ftr)
  osi_bench(ftr_fs ftr ftc usr shm gen osiroot plat)
endif()
