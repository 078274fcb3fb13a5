#pragma once

#include "classifier/RandomForestClassifier.h"
#include "classifier/RowClassifier.h"

#include <string>
#include <vector>

// The three model files of the working directory, in dlib's serialisation format, written and
// read in one place: "rf_model.dat" holds the forest, "scaler_mean.dat" and "scaler_std.dat" the
// scaler's sequences of doubles, and "model_files.sha256" the digests that bind the three into
// one set (see ModelSet.h). One training writes all three; a load takes all three or none.
//
// dlib sizes every container from the count stored in front of it; the readers first make sure
// that each count fits in the bytes left in the file, so a corrupt count fails the read instead
// of allocating gigabytes.

// Writes the three files as one set: a reader or a start-up after a kill finds the old set or
// the new one, or a mix that the load refuses. Ensures: true, or false with error set.
bool save_model_files(const RandomForestClassifier::forest_type &forest,
                      const std::vector<double> &mean, const std::vector<double> &deviation,
                      std::string &error);
// Reads and checks all three files, refusing a set its digests do not bind (one without digests,
// as earlier versions saved, is read as it is). Ensures: true with a forest fit to predict on
// samples of mean.size() features, or false with error set; on false the outputs must be dropped.
bool load_model_files(RandomForestClassifier::forest_type &forest, std::vector<double> &mean,
                      std::vector<double> &deviation, std::string &error);

// A file could hold any tree: true when every node leads forward to a node or a leaf and splits
// on one of the dim features, and every leaf is finite, so that walking a tree stays inside it
// and the sample and a prediction is finite; else false with error set.
bool forest_is_sound(const RandomForestClassifier::forest_type &forest, size_t dim,
                     std::string &error);

// Ensures: true with the forest of the file at path, or false with error set (forest unchanged
// or partly read; the caller must drop it).
bool read_forest_file(const std::string &path, RandomForestClassifier::forest_type &forest,
                      std::string &error);
// Same for a file holding one sequence of doubles.
bool read_doubles_file(const std::string &path, std::vector<double> &values, std::string &error);

// The row model's three files: "rf_classes.dat" (the class labels, then one forest per label in
// the same form as "rf_model.dat"), "row_scaler_mean.dat" and "row_scaler_std.dat", bound by
// "row_model_files.sha256" and written as one set in the same way. Ensures: true, or false
// with error set.
bool save_row_model_files(const RowClassifier::Model &model, std::string &error);
// Reads and checks all three. Ensures: true with a model fit to predict on rows of
// RowClassifier::kRowFeatures values, or false with error set (the model must be dropped).
bool load_row_model_files(RowClassifier::Model &model, std::string &error);
// True when "rf_classes.dat" exists in the working directory.
bool row_model_files_present();
