osi_fuzz(usrpipe usr shm gen osiroot plat)
