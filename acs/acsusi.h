// User information of the association APDUs: a user-data chain (buffers
// marked with their PDV kind, syntax and context in bufpri1/bufpri2) to
// ready EXTERNAL elements and back.
#pragma once

struct bcb;

// GBP: the user-data chain in, one buffer of EXTERNALs out (none for an
// empty chain). dref: give direct references; inl: inline syntax names are
// in force on the connection. 1 done; 0 a malformed chain, all released.
int acscusi(int dref, int inl);

// GBP: the contents of a user-information field in, the user-data chain
// out (possibly nothing); direct references are checked against pscdlt
// while a CP's definition list is at hand. 1 done; 0 refused, all released.
int acsdusi();
