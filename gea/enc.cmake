# Encoding side of the BER engine: encoder, BER primitives, buffer provider.
target_sources(gea PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/geaenc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geaber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geaprov.cpp
)
