# The responder's read through two real stack daemons, its daemon and a
# throwaway account (the FTAM scenarios' fixture).
if(TARGET xstackd AND TARGET GTest::gtest)
  osi_bench(ftr_read fti xfrconf ftc ftm gea usr shm gen osix osiroot plat GTest::gtest)
  target_compile_definitions(bench_ftr_read PRIVATE XSTACKD_PATH="$<TARGET_FILE:xstackd>"
                                                    XSTACKD_LOOP="" XSTACKD_TRS=""
                                                    XFRRESPD_PATH="$<TARGET_FILE:xfrrespd>"
                                                    XFRRESP_PATH="$<TARGET_FILE:xfrresp>")
  add_dependencies(bench_ftr_read xstackd xfrrespd xfrresp)
endif()
