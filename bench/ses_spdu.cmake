osi_bench(ses_spdu ses osix gend osiroot plat)
