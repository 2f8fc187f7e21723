# The configuration tool's reader of fti.init and its Apply.
osi_bench(cfgtool_conf cfgtool)
