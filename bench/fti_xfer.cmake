# A 256 MiB FTAM-3 file got and put through two real stack daemons and the
# responder (the FTAM scenarios' fixture), against plain TCP and FTP.
if(TARGET xstackd AND TARGET GTest::gtest)
  osi_bench(fti_xfer fti xfrconf ftc ftm gea usr shm gen osix osiroot plat GTest::gtest)
  target_compile_definitions(bench_fti_xfer PRIVATE XSTACKD_PATH="$<TARGET_FILE:xstackd>"
                                                    XSTACKD_LOOP="" XSTACKD_TRS=""
                                                    XFRRESPD_PATH="$<TARGET_FILE:xfrrespd>"
                                                    XFRRESP_PATH="$<TARGET_FILE:xfrresp>")
  add_dependencies(bench_fti_xfer xstackd xfrrespd xfrresp)
endif()
