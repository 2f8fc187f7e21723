osi_fuzz(odbasn gen osiroot plat)
