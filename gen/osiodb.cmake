# The debugger's table-less BER analyser.
list(APPEND GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osiodba.cpp
)
