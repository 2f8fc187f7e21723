# The stack daemon's variants of the kernel and buffer units (gend).
list(APPEND GEN_DAEMON_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osikernd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osisapd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osidispd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osicustd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osiconfd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osibufd.cpp
)
# The transfer without channel queues interaction blocks through the run
# queues' common element header.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/osidispd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osisapd.cpp
  PROPERTIES COMPILE_OPTIONS -fno-strict-aliasing)
