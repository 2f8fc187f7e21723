osi_bench(plat_xti plat)
