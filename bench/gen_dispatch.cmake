osi_bench(gen_dispatch gen)
