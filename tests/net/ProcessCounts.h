#pragma once

// Threads and open descriptors of this process, read from /proc.
int threadCount();
int descriptorCount();
// The highest descriptor number open in this process.
int highestDescriptor();
