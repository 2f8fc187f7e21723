# A 256 MiB FTAM-3 local file written and read through the initiator's local
# file layer, against plain write() and read() of the same octets.
osi_bench(fti_lf fti ftc usr shm gen osiroot plat)
