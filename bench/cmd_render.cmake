# The log daemon's rendering of a binary record and its path from a finished
# message to a log file.
osi_bench(cmd_render cmdlog)
