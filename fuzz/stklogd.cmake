osi_fuzz(stklogd cmdlog)
