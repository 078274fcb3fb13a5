#include "classifier/ModelSet.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string sha256Hex(const std::string &bytes)
{
    return QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), int(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The folder of path, for syncing its entries.
std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Ensures: true when the file's bytes (or the folder's entries) are on disk. A file system that
// cannot sync a folder says EINVAL; the rename is then as durable as it can be made.
bool syncPath(const std::string &path, int flags)
{
    const int fd = open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0 || ((flags & O_DIRECTORY) && errno == EINVAL);
    close(fd);
    return synced;
}

// A temporary left by a kill is overwritten by the next save and never read.
bool writeTemporary(const std::string &path, const std::string &bytes, std::string &error)
{
    const std::string temporary = path + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "Unable to open " + path + " for writing.";
        return false;
    }
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out || !syncPath(temporary, 0)) {
        unlink(temporary.c_str());
        error = "Unable to write " + path + ".";
        return false;
    }
    return true;
}

bool renameTemporary(const std::string &path, std::string &error)
{
    const std::string temporary = path + ".tmp";
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        error = "Unable to open " + path + " for writing.";
        return false;
    }
    return true;
}

bool syncFolder(const std::string &path, std::string &error)
{
    if (syncPath(folderOf(path), O_DIRECTORY))
        return true;
    error = "Unable to write " + path + ".";
    return false;
}

// name -> hex digest, from "<hex>  <name>" lines; false when a line is not of that form.
bool parseManifest(const std::string &text, std::map<std::string, std::string> &digests)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 67 || line.compare(64, 2, "  ") != 0 ||
            line.find_first_not_of("0123456789abcdef") < 64 || digests.count(line.substr(66)))
            return false;
        digests[line.substr(66)] = line.substr(0, 64);
    }
    return !digests.empty();
}

// Empty when the bytes are the set the manifest lists, else why not.
std::string mismatch(const char *manifest, const std::string &listing,
                     const std::vector<const char *> &names, const std::vector<std::string> &bytes)
{
    std::map<std::string, std::string> digests;
    if (!parseManifest(listing, digests) || digests.size() != names.size())
        return std::string(manifest) + " does not list the model's " +
               std::to_string(names.size()) + " files";
    for (size_t i = 0; i < names.size(); ++i) {
        const auto listed = digests.find(names[i]);
        if (listed == digests.end())
            return std::string(manifest) + " does not list " + names[i];
        if (listed->second != sha256Hex(bytes[i]))
            return std::string("model files do not belong together: ") + names[i] +
                   " is not the file " + manifest + " lists (a save was cut short); train again";
    }
    return std::string();
}

} // namespace

bool readWholeFile(const std::string &path, std::string &bytes, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in)
        content << in.rdbuf();
    if (!in || in.bad()) {
        error = "Unable to open " + path + " for reading.";
        return false;
    }
    bytes = content.str();
    return true;
}

bool saveModelSet(const char *manifest, const std::vector<ModelFilePart> &parts, std::string &error)
{
    std::string listing;
    for (const ModelFilePart &part : parts) {
        std::string bytes;
        try {
            std::ostringstream out;
            part.write(out);
            bytes = out.str();
        } catch (const std::exception &e) {
            error = e.what();
            return false;
        }
        if (!writeTemporary(part.name, bytes, error))
            return false;
        listing += sha256Hex(bytes) + "  " + part.name + "\n";
    }
    // From here on a crash leaves a set the manifest either lists whole or refuses.
    if (!writeTemporary(manifest, listing, error) || !renameTemporary(manifest, error) ||
        !syncFolder(manifest, error))
        return false;
    for (const ModelFilePart &part : parts)
        if (!renameTemporary(part.name, error))
            return false;
    return syncFolder(manifest, error);
}

bool readModelSet(const char *manifest, const std::vector<const char *> &names,
                  std::vector<std::string> &bytes, std::string &error)
{
    // A save renames its files one after another, a few milliseconds apart: a reader caught in
    // between tries again before it calls the set broken.
    int waitMs = 10;
    for (int attempt = 0;; ++attempt) {
        bytes.assign(names.size(), std::string());
        for (size_t i = 0; i < names.size(); ++i)
            if (!readWholeFile(names[i], bytes[i], error))
                return false;
        std::string listing;
        if (access(manifest, F_OK) != 0 && errno == ENOENT)
            return true;
        if (!readWholeFile(manifest, listing, error))
            return false;
        const std::string why = mismatch(manifest, listing, names, bytes);
        if (why.empty())
            return true;
        if (attempt == 5) {
            error = why;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        waitMs *= 2;
    }
}
