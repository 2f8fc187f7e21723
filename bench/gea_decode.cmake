# The decoder against libtasn1 decoding the same definition.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(TASN1 QUIET IMPORTED_TARGET libtasn1)
endif()
if(TARGET PkgConfig::TASN1)
  osi_bench(gea_decode gea gen PkgConfig::TASN1)
endif()
