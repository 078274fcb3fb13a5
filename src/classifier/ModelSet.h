#pragma once
// A model is several files that only make sense together (a forest and the scaler it was trained
// behind). Beside them a manifest in the form of `sha256sum` ("<hex>  <name>" per file) names the
// bytes of each file of the set, so a set mixed by a save cut short is refused at load instead of
// predicting with a forest and another training's scaler.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct ModelFilePart
{
    const char *name;
    std::function<void(std::ostream &)> write;
};

// Writes every part to "<name>.tmp" and syncs it, then replaces the manifest, then renames the
// temporaries over their files, syncing the folder after each step. Whatever a crash leaves is
// the old set whole, the new set whole, or a mix the new manifest refuses. Requires one writer
// at a time (trainings never overlap). Ensures: true, or false with error set (a failure before
// the manifest leaves the old set as it was).
bool saveModelSet(const char *manifest, const std::vector<ModelFilePart> &parts,
                  std::string &error);

// Reads the files of one set whole. With the manifest present, each file must hold the bytes it
// lists; a save in progress is waited out for a moment, then the set is refused. Without the
// manifest (a set saved before there was one) the files are taken as they are. Ensures: true
// with bytes[i] the content of names[i], or false with error set.
bool readModelSet(const char *manifest, const std::vector<const char *> &names,
                  std::vector<std::string> &bytes, std::string &error);

// Ensures: true with the file's whole content, or false with "Unable to open <path> for reading.".
bool readWholeFile(const std::string &path, std::string &bytes, std::string &error);
