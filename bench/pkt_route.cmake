# The loop-back daemon is a program of its own: the partners' side links the
# user processes' kernel, the daemon its own build of it.
if(TARGET pkt)
  add_executable(bench_pkt_routed pkt_routed.cpp)
  target_link_libraries(bench_pkt_routed PRIVATE pkt)
  osi_bench(pkt_route usr shm gen osiroot plat)
  target_compile_definitions(bench_pkt_route PRIVATE PKT_ROUTED="$<TARGET_FILE:bench_pkt_routed>")
  add_dependencies(bench_pkt_route bench_pkt_routed)
endif()
