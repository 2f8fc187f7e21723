# Associations with login through two real stack daemons, a fresh responder
# for each (the responder scenarios' fixture).
if(TARGET xstackd AND TARGET GTest::gtest)
  osi_bench(ftr_login ftr ftrdflt GTest::gtest shm osiroot plat)
  target_compile_definitions(bench_ftr_login PRIVATE XSTACKD_PATH="$<TARGET_FILE:xstackd>"
                                                     XSTACKD_LOOP="" XSTACKD_TRS=""
                                                     XFRRESP_PATH="$<TARGET_FILE:xfrresp>")
  add_dependencies(bench_ftr_login xstackd xfrresp)
endif()
