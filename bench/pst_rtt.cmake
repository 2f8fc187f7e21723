# Two real stack daemons with ACSE users on their mailboxes (the system
# tests' two-daemon fixture, whose headers also name the test daemons this
# bench does not start).
if(TARGET xstackd AND TARGET GTest::gtest)
  osi_bench(pst_rtt GTest::gtest shm osiroot plat)
  target_compile_definitions(bench_pst_rtt PRIVATE XSTACKD_PATH="$<TARGET_FILE:xstackd>"
                                                    XSTACKD_LOOP="" XSTACKD_TRS="")
  add_dependencies(bench_pst_rtt xstackd)
endif()
