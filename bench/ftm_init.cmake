# F-INITIALIZE encoding and decoding against libtasn1 doing the same
# structures from one definition.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(TASN1 QUIET IMPORTED_TARGET libtasn1)
endif()
if(TARGET PkgConfig::TASN1)
  osi_bench(ftm_init ftm gea gen osiroot plat PkgConfig::TASN1)
endif()
