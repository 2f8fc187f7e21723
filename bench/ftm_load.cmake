# Fifty transfers at once through two real stack daemons with the responder
# daemon, against the same transfers one at a time (the FTAM scenarios'
# fixture).
if(TARGET xstackd AND TARGET GTest::gtest)
  osi_bench(ftm_load fti xfrconf ftc ftm gea usr shm gen osix osiroot plat GTest::gtest)
  target_compile_definitions(bench_ftm_load PRIVATE XSTACKD_PATH="$<TARGET_FILE:xstackd>"
                                                    XSTACKD_LOOP="" XSTACKD_TRS=""
                                                    XFRRESPD_PATH="$<TARGET_FILE:xfrrespd>"
                                                    XFRRESP_PATH="$<TARGET_FILE:xfrresp>")
  add_dependencies(bench_ftm_load xstackd xfrrespd xfrresp)
endif()
