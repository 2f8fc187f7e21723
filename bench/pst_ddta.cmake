# The user-data scanner against memcpy of the same octets.
osi_bench(pst_ddta pst gend gea osiroot plat)
