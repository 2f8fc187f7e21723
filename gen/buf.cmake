# Buffers, fragments, data elements and memory descriptors.
list(APPEND GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osibuf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osifrg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osimd.cpp
)
