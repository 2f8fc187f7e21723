osi_fuzz(oplcommand gen)
