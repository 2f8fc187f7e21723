# The presentation and ACSE coders against libtasn1 doing the same structures.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(TASN1 QUIET IMPORTED_TARGET libtasn1)
endif()
if(TARGET PkgConfig::TASN1)
  osi_bench(pst_cpa acs pst gea gen PkgConfig::TASN1)
endif()
