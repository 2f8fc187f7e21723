# Operator language: command parser, commands and macros, configuration
# statements, administration show and vary.
list(APPEND GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osicmdp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osicmdm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osicmdc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osicmds.cpp
)
# Define Sap as each build has it: the daemon's access option letter and
# its longer selectors.
list(APPEND GEN_DAEMON_SOURCES ${CMAKE_CURRENT_LIST_DIR}/osicmdcd.cpp)
list(APPEND GEN_USER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/osicmdcu.cpp)
