# The interface trace's cost on P-DATA through the loop-back daemon, which
# bench/pkt_route.cmake defines.
if(TARGET pkt)
  osi_bench(pkt_trace usr shm gen osiroot plat)
  target_compile_definitions(bench_pkt_trace PRIVATE PKT_ROUTED="$<TARGET_FILE:xstackd_loop>")
  add_dependencies(bench_pkt_trace xstackd_loop)
endif()
