#pragma once
// status --json: the snapshot as one JSON object for machines.

#include "torvoctl/access/StatusSnapshot.h"

// Writes the object, indented, to standard output.
void printStatusJson(const StatusSnapshot &s);
