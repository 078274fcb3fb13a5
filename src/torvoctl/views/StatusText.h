#pragma once
// status: the snapshot as text for the keeper, one block per part.

#include "torvoctl/access/StatusSnapshot.h"

// Writes the report to standard output, stored and peer texts with control characters shown.
void printStatusText(const StatusSnapshot &s);
