// The names made safe to show and to save, and the atomic save: every way
// a save can end, each checked by the exact files it leaves.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include "case_name.h"
#include "file_seam.h"
#include "golden_stream.h"
#include "process.h"
#include "save.h"
#include "shown.h"
#include "stream_cases.h"

namespace fs = std::filesystem;

namespace {

class ReceivedName : public testing::TestWithParam<NameCase> {};

TEST_P(ReceivedName, ShownEscapedAndSavedPlain)
{
    const NameCase &c = GetParam();
    char shown[4 * 80 + 1], saved[80];
    ShownName(c.received.c_str(), shown, sizeof shown);
    SafeFileName(c.received.c_str(), saved, sizeof saved);
    EXPECT_EQ(shown, c.shown) << Hex(AsBytes(c.received));
    EXPECT_EQ(saved, c.saved) << Hex(AsBytes(c.received));
}

INSTANTIATE_TEST_SUITE_P(Names, ReceivedName, testing::ValuesIn(ReceivedNames()), CaseName());

TEST(ReceivedNames, ResultsCutToTheirRoom)
{
    char shown[6], saved[4];
    ShownName("ab\x1b" "cd", shown, sizeof shown);
    EXPECT_STREQ(shown, "ab") << "an escape is cut whole, never in half";
    ShownName("abcd\\", shown, sizeof shown);
    EXPECT_STREQ(shown, "abcd") << "a doubled backslash is cut whole";
    ShownName("abcdefgh", shown, sizeof shown);
    EXPECT_STREQ(shown, "abcde");
    SafeFileName(".abcdef", saved, sizeof saved);
    EXPECT_STREQ(saved, "_ab");
}

// Tree: every entry under root, by path: a file's content, "-> target"
// for a link, "/" for a directory. Temporary names are shown with their
// six random characters as XXXXXX.
std::map<std::string, std::string> Tree(const std::string &root)
{
    static const std::regex random(R"((/\.[^/]+\.)[A-Za-z0-9]{6}$)");
    std::map<std::string, std::string> tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string path = std::regex_replace(
            "/" + entry.path().lexically_relative(root).string(), random, "$1XXXXXX");
        if (entry.is_symlink())
            tree[path] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_fifo())
            tree[path] = "fifo";
        else if (entry.is_character_file())
            tree[path] = "character device";
        else if (entry.is_socket())
            tree[path] = "socket";
        else if (entry.is_directory())
            tree[path] = "/";
        else
            tree[path] = ReadFile(entry.path());
    }
    return tree;
}

const std::string kNew = AsString(Payload(40000));
const std::string kOld = "old content\n";
constexpr rlim_t kLimit = 16384;

using Setup = std::function<void(const std::string &root)>;
using Limit = std::function<void()>;

void Nothing(const std::string &) {}
void OldFile(const std::string &root)
{
    WriteFile(root + "/work/x", kOld);
    chmod((root + "/work/x").c_str(), 0604);
}
void NoLimit() {}
void FileSizeLimit()
{
    rlimit size = {kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &size);
    rlimit core = {0, 0};
    setrlimit(RLIMIT_CORE, &core);
}

extern "C" void CancelAndLeave(int)
{
    SaveCancel();
    _exit(3);
}

struct SaveCase {
    const char *what;
    Setup setup;
    Limit limit;  // applied in the saving process only
    const char *name;
    int status;   // the SaveResult, or 128 + signal
    std::string err;
    std::map<std::string, std::string> files;  // besides /work and /out
    mode_t mode;  // of /work/x afterwards; 0: not checked
};

// MountSmallTmpfs: the working directory on a 16 KiB file system.
bool MountSmallTmpfs(const std::string &root)
{
    return MountTmpfs(root + "/work", "16k");
}

std::vector<SaveCase> LeavesTheOldFileOrAllOfTheNewCases()
{
    const std::string outside = "../out";
    const SaveCase cases[] = {
        {"new file", Nothing, NoLimit, "x", SAVE_OK, "", {{"/work/x", kNew}}, 0640},
        {"existing file keeps its mode", OldFile, NoLimit, "x", SAVE_OK, "",
         {{"/work/x", kNew}}, 0604},
        {"symlink replaced, its target untouched",
         [outside](const std::string &root) {
             WriteFile(root + "/out/t", kOld);
             fs::create_symlink(outside + "/t", root + "/work/x");
         },
         NoLimit, "x", SAVE_OK, "", {{"/work/x", kNew}, {"/out/t", kOld}}, 0640},
        {"dangling symlink replaced, nothing made through it",
         [outside](const std::string &root) {
             fs::create_symlink(outside + "/t", root + "/work/x");
         },
         NoLimit, "x", SAVE_OK, "", {{"/work/x", kNew}}, 0640},
        {"directory part chosen by the caller",
         [](const std::string &root) { fs::create_directory(root + "/work/sub"); }, NoLimit,
         "sub/x.tape", SAVE_OK, "", {{"/work/sub", "/"}, {"/work/sub/x.tape", kNew}}, 0},
        {"directory missing: nothing made", Nothing, NoLimit, "missing/x", SAVE_CANNOT_CREATE, "",
         {}, 0},
        {"write fails past the file size limit", OldFile,
         [] {
             FileSizeLimit();
             signal(SIGXFSZ, SIG_IGN);
         },
         "x", SAVE_FAILED, "File too large: File too large\n", {{"/work/x", kOld}}, 0604},
        {"flush fails", OldFile, [] { FailNextFileCall("fsync", EIO); }, "x", SAVE_FAILED,
         "Input/output error: Input/output error\n", {{"/work/x", kOld}}, 0604},
        {"close fails", OldFile, [] { FailNextFileCall("close", EIO); }, "x", SAVE_FAILED,
         "Input/output error: Input/output error\n", {{"/work/x", kOld}}, 0604},
        {"killed in the middle of the write", OldFile, FileSizeLimit, "x", 128 + SIGXFSZ, "",
         {{"/work/x", kOld}, {"/work/.x.XXXXXX", kNew.substr(0, kLimit)}}, 0604},
        {"signal handler cancels in the middle of the write", OldFile,
         [] {
             FileSizeLimit();
             signal(SIGXFSZ, CancelAndLeave);
         },
         "x", 3, "", {{"/work/x", kOld}}, 0604},
        {"rename fails: a directory of that name",
         [](const std::string &root) {
             fs::create_directory(root + "/work/x");
             WriteFile(root + "/work/x/keep", kOld);
         },
         NoLimit, "x", SAVE_FAILED, "Is a directory: Is a directory\n",
         {{"/work/x", "/"}, {"/work/x/keep", kOld}}, 0},
    };
    return {std::begin(cases), std::end(cases)};
}

class AtomicSaveEnding : public testing::TestWithParam<SaveCase> {};

TEST_P(AtomicSaveEnding, LeavesTheOldFileOrAllOfTheNew)
{
    const SaveCase &c = GetParam();
    std::string root = TempDir();
    fs::create_directory(root + "/work");
    fs::create_directory(root + "/out");
    c.setup(root);
    RunResult r = RunInChild([&] {
        umask(027);
        SaveReadUmask();
        if (chdir((root + "/work").c_str()) != 0)
            _exit(99);
        c.limit();
        _exit(SaveFile(c.name, kNew.data(), kNew.size()));
    });
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    auto expected = c.files;
    expected["/work"] = "/";
    expected["/out"] = "/";
    EXPECT_EQ(Tree(root), expected) << c.what;
    struct stat status;
    if (c.mode != 0 && lstat((root + "/work/x").c_str(), &status) == 0) {
        EXPECT_EQ(status.st_mode & 07777, c.mode) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, AtomicSaveEnding, testing::ValuesIn(LeavesTheOldFileOrAllOfTheNewCases()), CaseName());

TEST(AtomicSave, DiskFullLeavesTheOldFile)
{
    std::string root = TempDir();
    fs::create_directory(root + "/work");
    if (!MountSmallTmpfs(root))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    WriteFile(root + "/work/x", kOld);
    RunResult r = RunInChild([&] {
        if (chdir((root + "/work").c_str()) != 0)
            _exit(99);
        _exit(SaveFile("x", kNew.data(), kNew.size()));
    });
    std::map<std::string, std::string> tree = Tree(root);
    umount2((root + "/work").c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, SAVE_FAILED);
    EXPECT_EQ(r.err, "No space left on device: No space left on device\n");
    std::map<std::string, std::string> expected = {{"/work", "/"}, {"/work/x", kOld}};
    EXPECT_EQ(tree, expected);
}

struct NodeCase {
    const char *what;
    std::function<bool(const std::string &path)> make;  // false: cannot here, skipped
    bool reader;      // a reader holds the FIFO open while the save runs
    int status;       // the SaveResult
    std::string err;
    std::string kind;  // what x is afterwards, as Tree shows it
    const char *standIn = nullptr;  // the system's node of the kind, saved into where
                                    // make cannot make one (as a user who is not root)
};

bool MakeDevice(const std::string &path, unsigned minor)
{
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

bool MakeSocket(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

// A FIFO or a device node of the target's name is written into, never
// replaced by a file; a socket is refused. Each stays what it was.
std::vector<NodeCase> WritesIntoAFifoOrADeviceNodeAndRefusesASocketCases()
{
    const std::string noReader = "No such device or address: No such device or address\n";
    auto fifo = [](const std::string &path) { return mkfifo(path.c_str(), 0644) == 0; };
    const NodeCase cases[] = {
        {"FIFO that a reader holds open", fifo, true, SAVE_OK, "", "fifo"},
        {"FIFO that nobody reads fails at once", fifo, false, SAVE_FAILED, noReader, "fifo"},
        {"null device node", [](const std::string &p) { return MakeDevice(p, 3); }, false,
         SAVE_OK, "", "character device", "/dev/null"},
        {"full device node", [](const std::string &p) { return MakeDevice(p, 7); }, false,
         SAVE_FAILED, "No space left on device: No space left on device\n", "character device",
         "/dev/full"},
        {"socket", MakeSocket, false, SAVE_FAILED, noReader, "socket"},
    };
    return {std::begin(cases), std::end(cases)};
}

class AtomicSaveIntoANode : public testing::TestWithParam<NodeCase> {};

TEST_P(AtomicSaveIntoANode, WritesIntoAFifoOrADeviceNodeAndRefusesASocket)
{
    const NodeCase &c = GetParam();
    std::string work = TempDir();
    std::string target = "x";
    if (!c.make(work + "/x")) {
        if (c.standIn == nullptr) {
            GTEST_SKIP() << "cannot be made here";
        }
        target = c.standIn;
    }
    int reader = c.reader ? open((work + "/x").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    RunResult r = RunInChild([&] {
        if (chdir(work.c_str()) != 0)
            _exit(99);
        _exit(SaveFile(target.c_str(), kNew.data(), kNew.size()));
    });
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (target == "x") {
        EXPECT_EQ(Tree(work), (std::map<std::string, std::string>{{"/x", c.kind}})) << c.what;
    } else {
        struct stat status;
        EXPECT_TRUE(lstat(target.c_str(), &status) == 0 && S_ISCHR(status.st_mode)) << c.what;
        EXPECT_EQ(Tree(work), (std::map<std::string, std::string>{})) << c.what;
    }
    if (reader != -1) {
        std::string got(kNew.size() + 1, '\0');
        ssize_t n = read(reader, got.data(), got.size());
        close(reader);
        EXPECT_EQ(n, static_cast<ssize_t>(kNew.size())) << c.what;
        EXPECT_TRUE(got.starts_with(kNew)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, AtomicSaveIntoANode, testing::ValuesIn(WritesIntoAFifoOrADeviceNodeAndRefusesASocketCases()), CaseName());

struct ForeignNodeCase {
    std::string what;
    mode_t folderMode;
    bool saverOwnsIt;  // the node is the saving user's own, not root's
    bool device;       // a device node (the null device) in place of a FIFO
    std::string err;   // empty: written into
};

class ForeignNode : public testing::TestWithParam<ForeignNodeCase> {};

// A node at the name in a folder anyone may write in, sticky (/tmp), is
// written into only when the saving user owns it: another user may have
// made it there to catch the data. Elsewhere it is written into as ever.
// The saver is a user who is not root; the node is root's.
TEST_P(ForeignNode, IsWrittenIntoOnlyWhereNoOtherUserCouldHavePutIt)
{
    const ForeignNodeCase &c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to have a node of one user saved into by another";
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::string work = TempDir();
    ASSERT_EQ(chmod(work.c_str(), c.folderMode), 0);
    const std::string node = work + "/GAME.BAS";
    ASSERT_EQ(c.device ? mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3))
                       : mkfifo(node.c_str(), 0666),
              0);
    ASSERT_EQ(chmod(node.c_str(), 0666), 0);  // whatever the umask
    if (c.saverOwnsIt) {
        ASSERT_EQ(chown(node.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    int reader = c.device ? -1 : open(node.c_str(), O_RDONLY | O_NONBLOCK);
    RunResult r = RunInChild([&] {
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0 || chdir(work.c_str()) != 0)
            _exit(99);
        _exit(SaveFile("GAME.BAS", kNew.data(), kNew.size()));
    });
    EXPECT_EQ(r.status, c.err.empty() ? SAVE_OK : SAVE_FAILED);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Tree(work), (std::map<std::string, std::string>{
                              {"/GAME.BAS", c.device ? "character device" : "fifo"}}));
    if (reader != -1) {
        std::string got(kNew.size() + 1, '\0');
        ssize_t n = read(reader, got.data(), got.size());
        close(reader);
        EXPECT_EQ(n, c.err.empty() ? static_cast<ssize_t>(kNew.size()) : 0) << "bytes read";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ForeignNode,
    testing::Values(
        ForeignNodeCase{"AnotherUsersFifoInAStickyFolderForAll", 01777, false, false,
                        "GAME.BAS is a FIFO of another user: nothing written\n"},
        ForeignNodeCase{"AnotherUsersDeviceInAStickyFolderForAll", 01777, false, true,
                        "GAME.BAS is a device node of another user: nothing written\n"},
        ForeignNodeCase{"OwnFifoInAStickyFolderForAll", 01777, true, false, ""},
        ForeignNodeCase{"AnotherUsersFifoInAFolderForAllNotSticky", 0777, false, false, ""},
        ForeignNodeCase{"AnotherUsersFifoInAStickyFolderNotForAll", 01775, false, false, ""}),
    CaseName());

// Make: the entries made under root, each as Tree shows it: content, "/"
// for a directory, "fifo", "-> target" for a link.
void Make(const std::string &root, const std::map<std::string, std::string> &entries)
{
    for (const auto &[path, what] : entries) {
        std::string full = root + path;
        if (what == "/")
            fs::create_directory(full);
        else if (what == "fifo")
            mkfifo(full.c_str(), 0644);
        else if (what.starts_with("-> "))
            fs::create_symlink(what.substr(3), full);
        else
            WriteFile(full, what);
    }
}

using Entries = std::map<std::string, std::string>;

const std::string kSaved = "saved data\n";

// Taken: base, then base + "-1" up to base + "-" + (count - 1), as files.
Entries Taken(const std::string &base, unsigned count)
{
    Entries taken = {{base, kOld}};
    for (unsigned n = 1; n < count; n++)
        taken[base + "-" + std::to_string(n)] = kOld;
    return taken;
}

Entries With(Entries entries, const Entries &more)
{
    entries.insert(more.begin(), more.end());
    return entries;
}

struct NewNameCase {
    const char *what;
    NewName naming;      // its names relative to /work
    Entries before;      // made before the call
    Entries meanwhile;   // made by another program while the data are written
    int failure;         // the flush fails with this error; 0: it does not
    SaveResult status;
    std::string chosen;  // what SaveAsNew names: the file saved, or the last name tried
    std::string error;   // errno's text after a failure
    Entries after;       // what root holds afterwards, besides /work and /out
};

const NewName kMenu = {"quorvane-menu.save", ".", "", 1000};
const NewName kRecord = {"HELLO", "-", ".tape", UINT_MAX};
const NewName kExtract = {"ONE", "-", "", UINT_MAX};
const NewName kMerge = {"out.tape", "", "", 1};

// A save as a new name takes the first name that nothing has, in the
// numbering each program uses, and never replaces anything with a name it
// tries: not a file, a FIFO, a link or a directory, not even one that
// appears while the data are being written; with one name to try, such a
// name refuses the save.
std::vector<NewNameCase> TakesTheFirstFreeNameAndNeverReplacesOneCases()
{
    const std::string fileExists = "File exists";
    const Entries target = {{"/out/t", kOld}};
    const Entries theirs = {{"/work/HELLO.tape", "theirs"}};
    const NewNameCase cases[] = {
        {"menu: the name is free", kMenu, {}, {}, 0, SAVE_OK, "quorvane-menu.save", "",
         {{"/work/quorvane-menu.save", kSaved}}},
        {"menu: a file, a FIFO and a link have the first names",
         kMenu,
         With(target, {{"/work/quorvane-menu.save", kOld},
                       {"/work/quorvane-menu.save.1", "fifo"},
                       {"/work/quorvane-menu.save.2", "-> ../out/t"}}),
         {}, 0, SAVE_OK, "quorvane-menu.save.3", "",
         With(target, {{"/work/quorvane-menu.save", kOld},
                       {"/work/quorvane-menu.save.1", "fifo"},
                       {"/work/quorvane-menu.save.2", "-> ../out/t"},
                       {"/work/quorvane-menu.save.3", kSaved}})},
        {"menu: a FIFO that comes while the data are written", kMenu, {},
         {{"/work/quorvane-menu.save", "fifo"}}, 0, SAVE_OK, "quorvane-menu.save.1", "",
         {{"/work/quorvane-menu.save", "fifo"}, {"/work/quorvane-menu.save.1", kSaved}}},
        {"every name to try is taken: nothing saved", {"x", ".", "", 3},
         {{"/work/x", kOld}, {"/work/x.1", kOld}, {"/work/x.2", kOld}}, {}, 0,
         SAVE_CANNOT_CREATE, "x.2", fileExists,
         {{"/work/x", kOld}, {"/work/x.1", kOld}, {"/work/x.2", kOld}}},
        {"record: the name is free, in a directory part", {"sub/HELLO", "-", ".tape", UINT_MAX},
         {{"/work/sub", "/"}}, {}, 0, SAVE_OK, "sub/HELLO.tape", "",
         {{"/work/sub", "/"}, {"/work/sub/HELLO.tape", kSaved}}},
        {"record: a FIFO, a link, a dangling link and a directory have the first names",
         kRecord,
         With(target, {{"/work/HELLO.tape", "fifo"},
                       {"/work/HELLO-1.tape", "-> ../out/t"},
                       {"/work/HELLO-2.tape", "-> ../out/none"},
                       {"/work/HELLO-3.tape", "/"}}),
         {}, 0, SAVE_OK, "HELLO-4.tape", "",
         With(target, {{"/work/HELLO.tape", "fifo"},
                       {"/work/HELLO-1.tape", "-> ../out/t"},
                       {"/work/HELLO-2.tape", "-> ../out/none"},
                       {"/work/HELLO-3.tape", "/"},
                       {"/work/HELLO-4.tape", kSaved}})},
        {"record: a file that comes while the data are written", kRecord, {}, theirs, 0, SAVE_OK,
         "HELLO-1.tape", "", With(theirs, {{"/work/HELLO-1.tape", kSaved}})},
        {"extract: no extension, numbers of two digits", kExtract, Taken("/work/ONE", 12), {}, 0,
         SAVE_OK, "ONE-12", "", With(Taken("/work/ONE", 12), {{"/work/ONE-12", kSaved}})},
        {"merge: OUT is free", kMerge, {}, {}, 0, SAVE_OK, "out.tape", "",
         {{"/work/out.tape", kSaved}}},
        {"merge: OUT is a file: refused", kMerge, {{"/work/out.tape", kOld}}, {}, 0,
         SAVE_CANNOT_CREATE, "out.tape", fileExists, {{"/work/out.tape", kOld}}},
        {"merge: OUT is a FIFO: refused", kMerge, {{"/work/out.tape", "fifo"}}, {}, 0,
         SAVE_CANNOT_CREATE, "out.tape", fileExists, {{"/work/out.tape", "fifo"}}},
        {"merge: OUT is a dangling link: refused, nothing made through it", kMerge,
         {{"/work/out.tape", "-> ../out/t"}}, {}, 0, SAVE_CANNOT_CREATE, "out.tape", fileExists,
         {{"/work/out.tape", "-> ../out/t"}}},
        {"merge: an OUT link that comes while the data are written: refused", kMerge, target,
         {{"/work/out.tape", "-> ../out/t"}}, 0, SAVE_CANNOT_CREATE, "out.tape", fileExists,
         With(target, {{"/work/out.tape", "-> ../out/t"}})},
        {"the flush fails: nothing saved, nothing left", kRecord, {}, {}, EIO, SAVE_FAILED,
         "HELLO.tape", "Input/output error", {}},
    };
    return {std::begin(cases), std::end(cases)};
}

class SaveAsNewNaming : public testing::TestWithParam<NewNameCase> {};

TEST_P(SaveAsNewNaming, TakesTheFirstFreeNameAndNeverReplacesOne)
{
    const NewNameCase &c = GetParam();
    std::string root = TempDir();
    fs::create_directory(root + "/work");
    fs::create_directory(root + "/out");
    Make(root, c.before);
    RunResult r = RunInChild([&] {
        umask(027);
        SaveReadUmask();
        if (chdir((root + "/work").c_str()) != 0)
            _exit(99);
        if (c.failure != 0)
            FailNextFileCall("fsync", c.failure);
        else if (!c.meanwhile.empty())
            BeforeNextFileCall("fsync", [&] { Make(root, c.meanwhile); });
        char chosen[PATH_MAX];
        SaveResult result = SaveAsNew(c.naming, kSaved.data(), kSaved.size(), chosen, sizeof chosen);
        const char *committed = SaveCommitted();
        printf("%s\n%s\n%s\n", chosen, result == SAVE_OK ? "" : strerror(errno),
               committed != nullptr ? committed : "(none)");
        fflush(stdout);
        _exit(result);
    });
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.chosen + "\n" + c.error + "\n" +
                         (c.status == SAVE_OK ? c.chosen : "(none)") + "\n")
        << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    Entries expected = With(c.after, {{"/work", "/"}, {"/out", "/"}});
    EXPECT_EQ(Tree(root), expected) << c.what;
    struct stat status;
    if (c.status == SAVE_OK && lstat((root + "/work/" + c.chosen).c_str(), &status) == 0) {
        EXPECT_EQ(status.st_mode & 07777, 0640u) << c.what << ": the mode the umask gives";
    }
}

INSTANTIATE_TEST_SUITE_P(Namings, SaveAsNewNaming, testing::ValuesIn(TakesTheFirstFreeNameAndNeverReplacesOneCases()), CaseName());

// SaveInWork: SaveAsNew of kSaved under naming in root/work, in a child,
// with arm run first (a seam armed); the child's status, and on its
// output the name chosen.
RunResult SaveInWork(const std::string &root, const NewName &naming,
                     const std::function<void()> &arm)
{
    return RunInChild([&] {
        SaveReadUmask();
        if (chdir((root + "/work").c_str()) != 0)
            _exit(99);
        arm();
        char chosen[PATH_MAX];
        SaveResult result = SaveAsNew(naming, kSaved.data(), kSaved.size(), chosen, sizeof chosen);
        printf("%s\n", chosen);
        fflush(stdout);
        _exit(result);
    });
}

// The temporary file is made under a name nothing has: where another
// program takes the name just before it is made, another is used, and the
// file there is left as it was.
TEST(SaveAsNew, ATemporaryNameTakenMeanwhileIsPassedOverAndItsFileKept)
{
    std::string root = TempDir();
    fs::create_directory(root + "/work");
    RunResult r = SaveInWork(root, kRecord, [] {
        BeforeNextOpenStartingWith(".HELLO", [](int folder, const char *name) {
            int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd == -1 || write(fd, "theirs", 6) != 6 || close(fd) != 0)
                _exit(98);
        });
    });
    EXPECT_EQ(r.status, SAVE_OK) << r.err;
    EXPECT_EQ(r.out, "HELLO.tape\n");
    EXPECT_EQ(Tree(root), (Entries{{"/work", "/"}, {"/work/HELLO.tape", kSaved},
                                   {"/work/.HELLO.tape.XXXXXX", "theirs"}}));
}

// Where the file system makes no hard links (linkat fails with EPERM),
// the name is made by a rename that never replaces: a file of the name
// is kept and the save takes the next free name, as with links.
TEST(SaveAsNew, WithoutHardLinksAFileOfTheNameIsNeverReplaced)
{
    std::string root = TempDir();
    Make(root, {{"/work", "/"}, {"/work/HELLO.tape", kOld}, {"/work/HELLO-1.tape", kOld}});
    RunResult r = SaveInWork(root, kRecord, [] { FailEveryLink(EPERM); });
    EXPECT_EQ(r.status, SAVE_OK) << r.err;
    EXPECT_EQ(r.out, "HELLO-2.tape\n");
    EXPECT_EQ(Tree(root), (Entries{{"/work", "/"}, {"/work/HELLO.tape", kOld},
                                   {"/work/HELLO-1.tape", kOld}, {"/work/HELLO-2.tape", kSaved}}));
}

// A file that replaces another keeps at most its permission bits, and only
// when the saving user owns it: never a setuid, setgid or sticky bit, and
// a file another user planted gets the mode the umask gives.
struct ModeCase {
    const char *what;
    mode_t before;
    bool theirs;  // owned by another user
    mode_t after;
};

std::vector<ModeCase> AReplacedFileKeepsOnlyItsOwnersPermissionBitsCases()
{
    const ModeCase cases[] = {
        {"setuid, ours", 04755, false, 0755},
        {"setgid and sticky, ours", 03775, false, 0775},
        {"setuid, another user's", 04777, true, 0640},
    };
    return {std::begin(cases), std::end(cases)};
}

class AtomicSaveOverAMode : public testing::TestWithParam<ModeCase> {};

TEST_P(AtomicSaveOverAMode, AReplacedFileKeepsOnlyItsOwnersPermissionBits)
{
    const ModeCase &c = GetParam();
    std::string work = TempDir();
    WriteFile(work + "/x", kOld);
    ASSERT_EQ(chmod((work + "/x").c_str(), c.before), 0) << c.what;
    if (c.theirs && chown((work + "/x").c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "needs root to plant it";
    }
    RunResult r = RunInChild([&] {
        umask(027);
        SaveReadUmask();
        if (chdir(work.c_str()) != 0)
            _exit(99);
        _exit(SaveFile("x", kNew.data(), kNew.size()));
    });
    EXPECT_EQ(r.status, SAVE_OK) << c.what;
    struct stat status;
    ASSERT_EQ(lstat((work + "/x").c_str(), &status), 0) << c.what;
    EXPECT_EQ(status.st_mode & 07777, c.after) << c.what;
    EXPECT_EQ(ReadFile(work + "/x"), kNew) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Modes, AtomicSaveOverAMode, testing::ValuesIn(AReplacedFileKeepsOnlyItsOwnersPermissionBitsCases()), CaseName());

extern "C" void SaveOnSignal(int)
{
    char chosen[PATH_MAX];
    SaveAsNew(NewName{"kept", ".", "", 10}, "k", 1, chosen, sizeof chosen);
}

// The mode of a new file comes from the umask read as the program started:
// a signal whose handler saves, wherever it lands in another save (here,
// at any change of the umask), finds the umask as it was, and both files
// get the mode it gives, never 0666.
TEST(AtomicSave, ASignalInTheMiddleOfASaveFindsTheUmaskAsItWas)
{
    std::string work = TempDir();
    RunResult r = RunInChild([&] {
        umask(077);
        SaveReadUmask();
        if (chdir(work.c_str()) != 0)
            _exit(99);
        signal(SIGUSR1, SaveOnSignal);
        bool handled = false;
        BeforeNextFileCall("umask", [&] {
            handled = true;
            raise(SIGUSR1);
        });
        SaveResult result = SaveFile("x", kNew.data(), kNew.size());
        if (!handled)
            raise(SIGUSR1);
        _exit(result);
    });
    EXPECT_EQ(r.status, SAVE_OK);
    for (const char *name : {"x", "kept"}) {
        struct stat status;
        ASSERT_EQ(lstat((work + "/" + name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    }
}

// A FIFO or device node is written into only when the node opened is the
// one found: one swapped for a file or a link between the check and the
// open is refused and nothing is written.
struct SwapCase {
    const char *what;
    std::function<void(const std::string &path)> swap;
    std::string err;
    std::string after;  // what x is afterwards, as Tree shows it
};

std::vector<SwapCase> ANodeSwappedBeforeTheOpenIsRefusedCases()
{
    const SwapCase cases[] = {
        {"for a regular file",
         [](const std::string &path) {
             unlink(path.c_str());
             WriteFile(path, kOld);
         },
         "x changed while it was opened: nothing written\n", kOld},
        {"for a link",
         [](const std::string &path) {
             unlink(path.c_str());
             EXPECT_EQ(symlink("t", path.c_str()), 0);
         },
         "Too many levels of symbolic links: Too many levels of symbolic links\n", "-> t"},
    };
    return {std::begin(cases), std::end(cases)};
}

class AtomicSaveOfASwappedNode : public testing::TestWithParam<SwapCase> {};

TEST_P(AtomicSaveOfASwappedNode, ANodeSwappedBeforeTheOpenIsRefused)
{
    const SwapCase &c = GetParam();
    std::string work = TempDir();
    ASSERT_EQ(mkfifo((work + "/x").c_str(), 0644), 0);
    int reader = open((work + "/x").c_str(), O_RDONLY | O_NONBLOCK);
    WriteFile(work + "/t", kOld);
    RunResult r = RunInChild([&] {
        if (chdir(work.c_str()) != 0)
            _exit(99);
        BeforeNextOpenOf("x", [&] { c.swap(work + "/x"); });
        _exit(SaveFile("x", kNew.data(), kNew.size()));
    });
    close(reader);
    EXPECT_EQ(r.status, SAVE_FAILED) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(Tree(work), (std::map<std::string, std::string>{{"/x", c.after}, {"/t", kOld}}))
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(Swaps, AtomicSaveOfASwappedNode, testing::ValuesIn(ANodeSwappedBeforeTheOpenIsRefusedCases()), CaseName());

// The folder of a save is opened once: swapped for a link to another
// folder in the middle, it still takes the file, and nothing is made or
// left in the other folder; for a run of saves in the folder it was given
// as a descriptor, all of them.
TEST(AtomicSave, AFolderSwappedForALinkMidSaveChangesNothing)
{
    std::string root = TempDir();
    fs::create_directory(root + "/work");
    fs::create_directory(root + "/out");
    auto swap = [&] {
        fs::rename(root + "/work", root + "/mine");
        fs::create_directory_symlink("out", root + "/work");
    };
    RunResult r = RunInChild([&] {
        BeforeNextFileCall("fsync", swap);
        if (SaveFile((root + "/work/x").c_str(), kNew.data(), kNew.size()) != SAVE_OK)
            _exit(1);
        fs::remove(root + "/work");
        fs::rename(root + "/mine", root + "/work");
        int folder = open((root + "/work").c_str(), O_RDONLY | O_DIRECTORY);
        char chosen[PATH_MAX];
        for (int i = 0; i < 3; i++) {
            if (i == 1)
                BeforeNextFileCall("fsync", swap);
            NewName naming = {"ONE", "-", "", UINT_MAX, folder};
            if (SaveAsNew(naming, kSaved.data(), kSaved.size(), chosen, sizeof chosen) != SAVE_OK)
                _exit(2 + i);
        }
        _exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Tree(root), (Entries{{"/mine", "/"},
                                  {"/mine/x", kNew},
                                  {"/mine/ONE", kSaved},
                                  {"/mine/ONE-1", kSaved},
                                  {"/mine/ONE-2", kSaved},
                                  {"/out", "/"},
                                  {"/work", "-> out"}}));
}

// The rename or link that makes a save final is followed by a flush of
// its folder, so that a Success survives a power cut; a flush that fails
// is a failed save, and a new name is not left behind.
struct FlushCase {
    const char *what;
    bool asNew;
    int failure;  // the folder's flush fails with this error; 0: it does not
    int status;
    std::string err;
    Entries after;
};

std::vector<FlushCase> TheFolderIsFlushedOnceTheNameIsMadeCases()
{
    const FlushCase cases[] = {
        {"replace", false, 0, SAVE_OK, "", {{"/x", kNew}}},
        {"new name", true, 0, SAVE_OK, "", {{"/x", kOld}, {"/x-1", kNew}}},
        {"replace, the flush fails", false, EIO, SAVE_FAILED,
         "Input/output error: Input/output error\n", {{"/x", kNew}}},
        {"new name, the flush fails", true, EIO, SAVE_FAILED, "", {{"/x", kOld}}},
    };
    return {std::begin(cases), std::end(cases)};
}

class AtomicSaveFlush : public testing::TestWithParam<FlushCase> {};

TEST_P(AtomicSaveFlush, TheFolderIsFlushedOnceTheNameIsMade)
{
    const FlushCase &c = GetParam();
    std::string work = TempDir();
    WriteFile(work + "/x", kOld);
    RunResult r = RunInChild([&] {
        if (chdir(work.c_str()) != 0)
            _exit(99);
        std::string found = "(flushed nothing)";
        if (c.failure != 0)
            FailNextFileCall("fsync folder", c.failure);
        else
            BeforeNextFileCall("fsync folder", [&] {
                found = ReadFile(work + (c.asNew ? "/x-1" : "/x"));
            });
        char chosen[PATH_MAX];
        SaveResult result = c.asNew ? SaveAsNew(NewName{"x", "-", "", 3}, kNew.data(),
                                                kNew.size(), chosen, sizeof chosen)
                                    : SaveFile("x", kNew.data(), kNew.size());
        if (c.failure == 0 && found != kNew)
            _exit(98);  // the folder was flushed before the name was made
        _exit(result);
    });
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(Tree(work), c.after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Flushes, AtomicSaveFlush, testing::ValuesIn(TheFolderIsFlushedOnceTheNameIsMadeCases()), CaseName());

// A thousand saves of one name take a link each, not one for every name
// before the free one: the next save starts after the number the last took.
TEST(SaveAsNew, ManySavesOfOneNameDoNotTryEveryEarlierName)
{
    std::string work = TempDir();
    RunResult r = RunInChild([&] {
        if (chdir(work.c_str()) != 0)
            _exit(99);
        char chosen[PATH_MAX];
        size_t before = LinksMade();
        for (int i = 0; i < 1000; i++)
            if (SaveAsNew(kExtract, "x", 1, chosen, sizeof chosen) != SAVE_OK)
                _exit(1);
        printf("%zu %s\n", LinksMade() - before, chosen);
        fflush(stdout);
        _exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1000 ONE-999\n");
    EXPECT_EQ(Tree(work).size(), 1000u);
}

// The next save starts after the number the last took, and goes on from
// the first name where the names after it are taken: never past the last
// name it may try.
TEST(SaveAsNew, NumbersGoOnFromTheFirstNameOnceTheLastIsTaken)
{
    std::string work = TempDir();
    RunResult r = RunInChild([&] {
        if (chdir(work.c_str()) != 0)
            _exit(99);
        const NewName three = {"x", ".", "", 3};
        char chosen[PATH_MAX];
        for (int i = 0; i < 2; i++)
            if (SaveAsNew(three, "x", 1, chosen, sizeof chosen) != SAVE_OK)
                _exit(1);
        if (unlink("x") != 0 || close(open("x.2", O_WRONLY | O_CREAT, 0644)) != 0)
            _exit(2);
        SaveResult result = SaveAsNew(three, "y", 1, chosen, sizeof chosen);
        printf("%s\n", chosen);
        fflush(stdout);
        _exit(result);
    });
    EXPECT_EQ(r.status, SAVE_OK);
    EXPECT_EQ(r.out, "x\n");
    EXPECT_EQ(Tree(work), (Entries{{"/x", "y"}, {"/x.1", "x"}, {"/x.2", ""}}));
}

} // namespace
