# Two real stack daemons with session users on their mailboxes (the system
# tests' two-daemon fixture, whose headers also name the test daemons this
# bench does not start).
if(TARGET xstackd AND TARGET GTest::gtest)
  osi_bench(ses_conn GTest::gtest shm osiroot plat)
  target_compile_definitions(bench_ses_conn PRIVATE XSTACKD_PATH="$<TARGET_FILE:xstackd>"
                                                    XSTACKD_LOOP="" XSTACKD_TRS="")
  add_dependencies(bench_ses_conn xstackd)
endif()
