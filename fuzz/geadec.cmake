osi_fuzz(geadec gea gen osiroot plat)
target_sources(fuzz_geadec PRIVATE ${CMAKE_SOURCE_DIR}/tests/gea/testmod_dec.cpp)
