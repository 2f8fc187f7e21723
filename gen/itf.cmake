# The interface trace: descriptors, their display and the dispatcher's
# channel, delivery and service-boundary traces.
list(APPEND GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/osiitf.cpp
)
