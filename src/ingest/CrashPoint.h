#pragma once
// Where the crash tests stop torvo-ingest to kill it: with TORVO_INGEST_HOLD=<stage>:<file>
// in its environment the program creates <file> on reaching <stage> and waits there for the
// kill. Stages: "inserted" (a batch's rows inserted, not committed) and "committed" (committed,
// not acknowledged). Without the variable it costs one comparison.

void holdAt(const char *stage);
