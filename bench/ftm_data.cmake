# File contents through two FTAM machines over an in-process relay, against
# the relay carrying P-DATA of the same buffers without the machines.
osi_bench(ftm_data ftm osix gea gen osiroot plat)
