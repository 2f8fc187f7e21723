osi_fuzz(sesdec ses osix gend osiroot plat)
