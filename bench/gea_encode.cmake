# The encoder against libtasn1 encoding the same definition.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(TASN1 QUIET IMPORTED_TARGET libtasn1)
endif()
if(TARGET PkgConfig::TASN1)
  osi_bench(gea_encode gea gen PkgConfig::TASN1)
endif()
