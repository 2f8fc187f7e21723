// The actions of the data transfer regime (ftmablk.cpp) and of cancel
// (ftmacan.cpp) that the state tables name.
#pragma once

void ftfwrq();
void ftfrdq();
void ftprdq();
void ftpwrq();
void ftfsnq();
void ftpfcq();
void ftpdeq();
void ftfreq();
void ftfteq();
void ftpteq();
void ftftes();
void ftptes();
void ftfryq();
void ftfcnq();
void ftpcnq();
void ftccnq();
void ftpcns();
void ftfcns();
void ftkfcq();
void ftkfdq();
