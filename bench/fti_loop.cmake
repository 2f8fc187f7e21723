# The local side of the initiator's transfer loops on a 256 MiB FTAM-3 file:
# packed into transfer buffers and written back from data units, against
# read() and write() of the same octets in transfer-buffer pieces.
osi_bench(fti_loop fti xfrconf ftc ftm gea usr shm gen osix osiroot plat)
