# Kernel: start-up and SAP table, dispatcher, timer wheel, customisation
# layer; the units of each build's own.
list(APPEND GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osikern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osidisp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ositime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osicust.cpp
)
list(APPEND GEN_USER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osikernu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osidispu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osicustu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osiconf.cpp
)

# The run queues see half-channels and resumed calls through their common
# element header.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/osidisp.cpp
  PROPERTIES COMPILE_OPTIONS -fno-strict-aliasing)
