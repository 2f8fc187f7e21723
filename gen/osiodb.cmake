# The on-line debugger and its table-less BER analyser.
list(APPEND GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osiodb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osiodba.cpp
)
