// The names made safe to show and to save, and the atomic save: every way
// a save can end, each checked by the exact files it leaves.
#include <csignal>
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

#include "file_seam.h"
#include "golden_stream.h"
#include "stream_cases.h"
#include "process.h"
#include "save.h"

namespace fs = std::filesystem;

namespace {

TEST(ReceivedNames, ShownEscapedAndSavedPlain)
{
    for (const auto &c : ReceivedNames()) {
        char shown[4 * 80 + 1], saved[80];
        ShownName(c.received.c_str(), shown, sizeof shown);
        SafeFileName(c.received.c_str(), saved, sizeof saved);
        EXPECT_EQ(shown, c.shown) << Hex(AsBytes(c.received));
        EXPECT_EQ(saved, c.saved) << Hex(AsBytes(c.received));
    }
}

TEST(ReceivedNames, ResultsCutToTheirRoom)
{
    char shown[6], saved[4];
    ShownName("ab\x1b" "cd", shown, sizeof shown);
    EXPECT_STREQ(shown, "ab") << "an escape is cut whole, never in half";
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
            "/" + fs::relative(entry.path(), root).string(), random, "$1XXXXXX");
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
    return mount("tmpfs", (root + "/work").c_str(), "tmpfs", 0, "size=16k") == 0;
}

TEST(AtomicSave, LeavesTheOldFileOrAllOfTheNew)
{
    const std::string outside = "../out";
    const SaveCase cases[] = {
        {"new file", Nothing, NoLimit, "x", SAVE_OK, "", {{"/work/x", kNew}}, 0640},
        {"existing file keeps its mode", OldFile, NoLimit, "x", SAVE_OK, "",
         {{"/work/x", kNew}}, 0604},
        {"symlink replaced, its target untouched",
         [&](const std::string &root) {
             WriteFile(root + "/out/t", kOld);
             fs::create_symlink(outside + "/t", root + "/work/x");
         },
         NoLimit, "x", SAVE_OK, "", {{"/work/x", kNew}, {"/out/t", kOld}}, 0640},
        {"dangling symlink replaced, nothing made through it",
         [&](const std::string &root) { fs::create_symlink(outside + "/t", root + "/work/x"); },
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
    for (const auto &c : cases) {
        std::string root = TempDir();
        fs::create_directory(root + "/work");
        fs::create_directory(root + "/out");
        c.setup(root);
        RunResult r = RunInChild([&] {
            umask(027);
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
}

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
TEST(AtomicSave, WritesIntoAFifoOrADeviceNodeAndRefusesASocket)
{
    const std::string noReader = "No such device or address: No such device or address\n";
    auto fifo = [](const std::string &path) { return mkfifo(path.c_str(), 0644) == 0; };
    const NodeCase cases[] = {
        {"FIFO that a reader holds open", fifo, true, SAVE_OK, "", "fifo"},
        {"FIFO that nobody reads fails at once", fifo, false, SAVE_FAILED, noReader, "fifo"},
        {"null device node", [](const std::string &p) { return MakeDevice(p, 3); }, false,
         SAVE_OK, "", "character device"},
        {"full device node", [](const std::string &p) { return MakeDevice(p, 7); }, false,
         SAVE_FAILED, "No space left on device: No space left on device\n", "character device"},
        {"socket", MakeSocket, false, SAVE_FAILED, noReader, "socket"},
    };
    for (const auto &c : cases) {
        std::string work = TempDir();
        if (!c.make(work + "/x")) {
            std::cout << "[  SKIPPED ] " << c.what << ": cannot be made here\n";
            continue;
        }
        int reader = c.reader ? open((work + "/x").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        RunResult r = RunInChild([&] {
            if (chdir(work.c_str()) != 0)
                _exit(99);
            _exit(SaveFile("x", kNew.data(), kNew.size()));
        });
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(Tree(work), (std::map<std::string, std::string>{{"/x", c.kind}})) << c.what;
        if (reader != -1) {
            std::string got(kNew.size() + 1, '\0');
            ssize_t n = read(reader, got.data(), got.size());
            close(reader);
            EXPECT_EQ(n, static_cast<ssize_t>(kNew.size())) << c.what;
            EXPECT_TRUE(got.starts_with(kNew)) << c.what;
        }
    }
}

} // namespace
