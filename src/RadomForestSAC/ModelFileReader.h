#pragma once

#include "RadomForestSAC/RandomForestClassifier.h"

#include <string>
#include <vector>

// Readers of the model files in dlib's serialisation format. dlib sizes every container from the
// count stored in front of it; these readers first make sure that each count fits in the bytes
// left in the file, so a corrupt count fails the read instead of allocating gigabytes.

// Ensures: true with the forest of the file at path, or false with error set (forest unchanged
// or partly read; the caller must drop it).
bool read_forest_file(const std::string &path, RandomForestClassifier::forest_type &forest,
                      std::string &error);
// Same for a file holding one sequence of doubles.
bool read_doubles_file(const std::string &path, std::vector<double> &values, std::string &error);
