osi_fuzz(reprender gen)
