// The presentation entity's event function and its request half: every
// request and response of the user side checked against the connection's
// state, its PPDU built, and the session request issued.
#pragma once

// The entity's event function: indications from the session go to ps2prc,
// requests and responses from the user side to the request machine.
void psproc();

// The request machine: the current interaction GIP from the user side.
void ps1prc();
