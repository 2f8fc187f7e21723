# Two daemons with the transport's test entity: the system tests define the
# program; without them it is built here from the same source.
if(TARGET trs)
  if(NOT TARGET xstackd_trs)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/system/trs_d ${CMAKE_CURRENT_BINARY_DIR}/trs_d)
  endif()
  osi_bench(trs_stream)
  target_compile_definitions(bench_trs_stream PRIVATE XSTACKD_TRS="$<TARGET_FILE:xstackd_trs>")
  add_dependencies(bench_trs_stream xstackd_trs)
endif()
