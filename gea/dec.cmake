# Decoding side of the BER engine: decoder, constructed contents and undoing,
# header-only and exit-mode decoding.
target_sources(gea PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/geadec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geadecc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geadecx.cpp
)
