# Binary administration commands and the daemon-only statements: the
# daemon's build only.
list(APPEND GEN_DAEMON_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osibcom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osibcomd.cpp
)
