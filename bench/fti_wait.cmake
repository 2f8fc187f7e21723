# One F-SELECT through the initiator's request primitive, event loop and
# handler (a stand-in machine answering at once), against the bare
# dispatcher turns.
osi_bench(fti_wait fti xfrconf ftc ftm gea usr shm gen osix osiroot plat)
