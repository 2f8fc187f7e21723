# Binary report messages, the operator text buffer and their rendering.
list(APPEND GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osibmr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osioper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osimsg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osirend.cpp
)
