# The primitive issuers, a library of their own: both kinds of process link
# it with their own kernel (gen or gend), so it names neither.
add_library(osix STATIC ${CMAKE_CURRENT_LIST_DIR}/osix.cpp ${CMAKE_CURRENT_LIST_DIR}/osixitf.cpp)
