# Buffers, fragments, data elements and memory descriptors; the free lists
# and growth of each build's own.
list(APPEND GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osibuf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osifrg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osimd.cpp
)
list(APPEND GEN_USER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osibufu.cpp
)
