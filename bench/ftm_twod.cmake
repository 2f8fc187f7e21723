# File contents through two FTAM machines over two real stack daemons (the
# FTAM scenarios' fixture with the responder under its daemon), against
# P-DATA of the same sizes between two ACSE users through the same daemons.
if(TARGET xstackd AND TARGET GTest::gtest)
  osi_bench(ftm_twod fti xfrconf ftc ftm gea usr shm gen osix osiroot plat GTest::gtest)
  target_compile_definitions(bench_ftm_twod PRIVATE XSTACKD_PATH="$<TARGET_FILE:xstackd>"
                                                    XSTACKD_LOOP="" XSTACKD_TRS=""
                                                    XFRRESPD_PATH="$<TARGET_FILE:xfrrespd>"
                                                    XFRRESP_PATH="$<TARGET_FILE:xfrresp>")
  add_dependencies(bench_ftm_twod xstackd xfrrespd xfrresp)
endif()
