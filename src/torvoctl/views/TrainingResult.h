#pragma once
// train's closing lines: what the model was trained from, its accuracy, classes and recall.

#include "torvoctl/access/TrainingReport.h"

// Prints them on standard output; `trees` and `features` are the per-axis model files' counts.
void printTrained(const Training &t, const TrainingHeadline &h, long trees, long features);
