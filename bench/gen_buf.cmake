osi_bench(gen_buf gen)
