# Operator language: command parser, commands and macros, configuration
# statements, administration show and vary.
list(APPEND GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osicmdp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osicmdm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osicmdc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osicmds.cpp
)
