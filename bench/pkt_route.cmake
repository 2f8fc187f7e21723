# The loop-back daemon is a program of its own: the partners' side links the
# user processes' kernel, the daemon its own build of it. The system tests
# define it; without them it is built here from the same source.
if(TARGET pkt)
  if(NOT TARGET xstackd_loop)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/system/loopd ${CMAKE_CURRENT_BINARY_DIR}/loopd)
  endif()
  osi_bench(pkt_route usr shm gen osiroot plat)
  target_compile_definitions(bench_pkt_route PRIVATE PKT_ROUTED="$<TARGET_FILE:xstackd_loop>")
  add_dependencies(bench_pkt_route xstackd_loop)
endif()
