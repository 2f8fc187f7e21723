// The ACSE machine inside the presentation entity of the stack daemon: the
// entity's start hands the machine to the presentation's builders and
// receiving procedures, which reach it through their tables (the
// presentation module links without it).
#pragma once

// Fills the presentation's ACSE tables (psacse, psacsein) with the
// machine's entries and gives the choice of the user SAP of an incoming
// association (acsusaptest) the presentation's rule.
void acsinit();

// The special function of a presentation entity that hosts ACSE: the
// presentation's own (psspec), the tables filled at the entity's start.
int psacspec(int event, void* arg);
