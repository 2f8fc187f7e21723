osi_bench(usr_mbx usr shm gen osiroot plat)
