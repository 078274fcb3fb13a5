#pragma once

// Descriptors this process has open, counted in /proc/self/fd (-1 when it cannot be read).
int openDescriptorCount();
// The soft limit on descriptors; 0 when there is none.
int descriptorLimit();
