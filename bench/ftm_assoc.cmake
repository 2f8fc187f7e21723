# FTAM associations through two real stack daemons with the responder
# daemon and its responder, against ACSE users on the same daemons (the
# FTAM scenarios' fixture).
if(TARGET xstackd AND TARGET GTest::gtest)
  osi_bench(ftm_assoc fti xfrconf ftc ftm gea usr shm gen osix osiroot plat GTest::gtest)
  target_compile_definitions(bench_ftm_assoc PRIVATE XSTACKD_PATH="$<TARGET_FILE:xstackd>"
                                                     XSTACKD_LOOP="" XSTACKD_TRS=""
                                                     XFRRESPD_PATH="$<TARGET_FILE:xfrrespd>"
                                                     XFRRESP_PATH="$<TARGET_FILE:xfrresp>")
  add_dependencies(bench_ftm_assoc xstackd xfrrespd xfrresp)
endif()
