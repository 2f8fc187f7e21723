osi_fuzz(bcom pku gend osiroot plat)
