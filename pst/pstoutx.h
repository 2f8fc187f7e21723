// What the presentation builders share inside the module.
#pragma once

struct pscx;

// The current presentation connection, or null when none is current.
pscx* pscur();
// Inline syntax names are in force on the connection (its presentation
// SAP's feature, or the entity option).
bool psinl(const pscx* cx);
