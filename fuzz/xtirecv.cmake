osi_fuzz(xtirecv plat)
