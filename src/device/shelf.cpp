#include "shelf.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "device_fail.h"
#include "shown.h"

// What a shelf has taken, by file, so that no image is read twice.
using Taken = std::set<std::pair<dev_t, ino_t>>;

// RealPath: path with every link followed, or "" when it leads nowhere.
static std::string RealPath(const std::string &path)
{
    char *real = realpath(path.c_str(), nullptr);
    std::string resolved = real != nullptr ? real : "";
    free(real);
    return resolved;
}

// Take: the file of path (its status st) as an image of the shelf, unless
// it has been taken already.
static void Take(const std::string &path, const struct stat &st, Taken &taken, Shelf &shelf)
{
    if (!taken.insert({st.st_dev, st.st_ino}).second) {
        shelf.leftOut.push_back({path, "the same file as another image"});
        return;
    }
    shelf.images.push_back({path, st.st_dev, st.st_ino});
}

// TapeNames: the names in the folder open as folder that end in .tape,
// in order.
static std::vector<std::string> TapeNames(int folder, const char *dir)
{
    DIR *listing = fdopendir(dup(folder));
    if (listing == nullptr)
        DeviceFailOn(dir, "cannot read %s: %s", ShownPath(dir).c_str(), strerror(errno));
    std::vector<std::string> names;
    const std::string ext = ".tape";
    for (dirent *entry; (entry = readdir(listing)) != nullptr;) {
        std::string name = entry->d_name;
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// LinkTarget: why the link at path is left out, or "" when it leads to a
// regular file inside the folder whose real path is inside (st then holds
// that file's status).
static std::string LinkTarget(const std::string &path, const std::string &inside, struct stat &st)
{
    std::string target = RealPath(path);
    if (target.empty() || stat(target.c_str(), &st) != 0)
        return "a link to nothing";
    if (target.rfind(inside + "/", 0) != 0)
        return "a link out of the folder";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    return "";
}

// TakeFolder: the images among the entries of the folder dir.
static void TakeFolder(const char *dir, Taken &taken, Shelf &shelf)
{
    int folder = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder == -1)
        DeviceFailOn(dir, "cannot read %s: %s", ShownPath(dir).c_str(), strerror(errno));
    std::string inside = RealPath(dir);
    for (const std::string &name : TapeNames(folder, dir)) {
        std::string path = std::string(dir) + (std::string(dir).back() == '/' ? "" : "/") + name;
        struct stat st;
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            shelf.leftOut.push_back({path, strerror(errno)});
            continue;
        }
        std::string why = S_ISLNK(st.st_mode)   ? LinkTarget(path, inside, st)
                          : !S_ISREG(st.st_mode) ? "not a regular file"
                                                 : "";
        if (why.empty())
            Take(path, st, taken, shelf);
        else
            shelf.leftOut.push_back({path, why});
    }
    close(folder);
}

Shelf Shelf_Find(const std::vector<const char *> &operands)
{
    Shelf shelf;
    Taken taken;
    for (const char *operand : operands) {
        struct stat st;
        if (stat(operand, &st) != 0)
            DeviceFailOn(operand, "cannot read %s: %s", ShownPath(operand).c_str(),
                         strerror(errno));
        if (S_ISDIR(st.st_mode))
            TakeFolder(operand, taken, shelf);
        else if (S_ISREG(st.st_mode))
            Take(operand, st, taken, shelf);
        else
            DeviceFailOn(operand, "%s is not an image: not a regular file",
                         ShownPath(operand).c_str());
    }
    return shelf;
}

FILE *Shelf_Open(const ShelfImage &image)
{
    int fd = open(image.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd == -1 || fstat(fd, &st) != 0)
        DeviceFailOn(image.path.c_str(), "cannot read %s: %s", ShownPath(image.path.c_str()).c_str(),
                     strerror(errno));
    if (st.st_dev != image.device || st.st_ino != image.inode)
        DeviceFailOn(image.path.c_str(), "%s is another file than the one read first",
                     ShownPath(image.path.c_str()).c_str());
    FILE *in = fdopen(fd, "rb");
    if (in == nullptr)
        DeviceFailOn(image.path.c_str(), "cannot read %s: %s",
                     ShownPath(image.path.c_str()).c_str(), strerror(errno));
    return in;
}
