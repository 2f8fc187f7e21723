# F-SEND requests through the dispatcher and the FTAM automaton, against a
# direct call of the row's action; heap allocations per event.
osi_bench(ftm_machine ftm osix gea gen osiroot plat)
