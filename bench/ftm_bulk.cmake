# 64 MiB of FTAM-3 file contents framed and decoded in 64 KiB values, and
# the INTAP-1 run-length code, against memcpy of the same octets.
osi_bench(ftm_bulk ftm gea gen osiroot plat)
