# The loop-back daemon comes from the system tests; without them the bench
# is left out.
if(TARGET ftc AND TARGET xstackd_loop)
  osi_bench(ftc_link ftc usr shm gen osiroot plat)
  target_compile_definitions(bench_ftc_link PRIVATE PKT_ROUTED="$<TARGET_FILE:xstackd_loop>")
  add_dependencies(bench_ftc_link xstackd_loop)
endif()
