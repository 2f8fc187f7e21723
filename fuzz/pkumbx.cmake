osi_fuzz(pkumbx pku gend shm osiroot plat)
