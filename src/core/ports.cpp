#include "ports.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "json_out.h"
#include "shown.h"

// Every lock the kernel knows of, with the device and inode it is on: the
// way to tell a port in use without opening it, since an open raises the
// modem lines, and that resets some boards.
static const char LOCKS[] = "/proc/locks";

struct Port {
    std::string name;    // as under /dev: ttyUSB0
    std::string byId;    // its link under /dev/serial/by-id, or empty
    std::string driver;  // or empty
    bool inUse;
};

// LastPart: what follows the last slash of path.
static std::string LastPart(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// LinkTarget: where the symbolic link path leads; empty when it is none.
static std::string LinkTarget(const std::string &path)
{
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// FirstLine: the first line of a small file, empty when it cannot be read.
static std::string FirstLine(const std::string &path)
{
    char line[64] = "";
    if (FILE *file = fopen(path.c_str(), "r")) {
        if (fgets(line, sizeof line, file) == nullptr)
            line[0] = '\0';
        fclose(file);
    }
    line[strcspn(line, "\n")] = '\0';
    return line;
}

// Names: the entries of dir but . and .., in the order of their numbers
// (ttyS2 before ttyS10).
static std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *entry = readdir(d))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strverscmp(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

// HasHardware: the tty of sysTty/name has a device behind it (virtual
// consoles and pseudo-terminals have none), and it is not a serial-core
// port whose UART was probed and not found (its type is 0, unknown).
static bool HasHardware(const std::string &entry)
{
    struct stat status;
    return stat((entry + "/device").c_str(), &status) == 0 && FirstLine(entry + "/type") != "0";
}

// DriverOf: the driver sysfs names for the tty's device. A port on the
// serial core's own bus, serial-base, has the generic driver "port": its
// driver is the one of the device the port belongs to, further up.
static std::string DriverOf(const std::string &entry)
{
    std::string device = entry + "/device";
    for (int up = 0; up < 4; up++, device += "/..")
        if (LastPart(LinkTarget(device + "/subsystem")) != "serial-base")
            return LastPart(LinkTarget(device + "/driver"));
    return "";
}

// ByIdOf: the first link under byIdDir that leads to name, or empty.
static std::string ByIdOf(const std::string &byIdDir, const std::string &name)
{
    for (const std::string &link : Names(byIdDir))
        if (LastPart(LinkTarget(byIdDir + "/" + link)) == name)
            return byIdDir + "/" + link;
    return "";
}

// IsLocked: some program holds a lock on the file at path.
static bool IsLocked(const std::string &path)
{
    struct stat status;
    FILE *locks = fopen(LOCKS, "r");
    if (locks == nullptr || stat(path.c_str(), &status) != 0) {
        if (locks != nullptr)
            fclose(locks);
        return false;
    }
    bool locked = false;
    char line[256];
    while (!locked && fgets(line, sizeof line, locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 6109 fe:00:10953435 0 EOF"; a waiter
        // for a lock ("1: -> FLOCK ...") holds none.
        if (strstr(line, "->") != nullptr)
            continue;
        for (char *word = strtok(line, " \t\n"); word != nullptr; word = strtok(nullptr, " \t\n")) {
            unsigned major_, minor_;
            unsigned long inode;
            char end;
            if (sscanf(word, "%x:%x:%lu%c", &major_, &minor_, &inode, &end) == 3) {
                locked = major_ == major(status.st_dev) && minor_ == minor(status.st_dev) &&
                         inode == status.st_ino;
                break;
            }
        }
    }
    fclose(locks);
    return locked;
}

// FindPorts: the ports of sysTty with hardware behind them and a device
// file in dev.
static std::vector<Port> FindPorts(const std::string &dev, const std::string &sysTty)
{
    std::vector<Port> ports;
    for (const std::string &name : Names(sysTty)) {
        std::string entry = sysTty + "/" + name;
        std::string path = dev + "/" + name;
        if (!HasHardware(entry) || access(path.c_str(), F_OK) != 0)
            continue;
        ports.push_back({name, ByIdOf(dev + "/serial/by-id", name), DriverOf(entry),
                         IsLocked(path)});
    }
    return ports;
}

void ListSerialPorts(const char *dev, const char *sysTty)
{
    std::vector<Port> ports = FindPorts(dev, sysTty);
    if (ports.empty())
        printf("No serial ports found.\n");
    for (const Port &port : ports) {
        // Names from /dev and sysfs are shown escaped, as names from the
        // line are: whatever bytes a driver or a rule put in them.
        printf("%s", ShownPath((std::string(dev) + "/" + port.name).c_str()).c_str());
        if (!port.byId.empty())
            printf("  %s", ShownPath(port.byId.c_str()).c_str());
        if (!port.driver.empty())
            printf("  driver %s", ShownPath(port.driver.c_str()).c_str());
        if (port.inUse)
            printf("  in use");
        printf("\n");
    }
}

// NameOrNull: a name from the system as JSON gives names; null for none.
static void NameOrNull(const char *key, const std::string &text)
{
    if (text.empty())
        Json_Null(key);
    else
        Json_Name(key, text);
}

void ListSerialPortsJson(const char *dev, const char *sysTty)
{
    Json_Begin("list");
    Json_Array("ports");
    for (const Port &port : FindPorts(dev, sysTty)) {
        Json_Object(nullptr);
        Json_Name("path", std::string(dev) + "/" + port.name);
        NameOrNull("by_id", port.byId);
        NameOrNull("driver", port.driver);
        Json_Flag("in_use", port.inUse);
        Json_Close();
    }
    Json_Close();
    Json_End();
}

// IsListAsked: the command line is --list alone, or with --json.
static bool IsListAsked(int argc, char *argv[], bool *json)
{
    auto is = [&](int i, const char *word) { return strcmp(argv[i], word) == 0; };
    *json = argc == 3 && ((is(1, "--list") && is(2, "--json")) || (is(1, "--json") && is(2, "--list")));
    return *json || (argc == 2 && is(1, "--list"));
}

void AnswerList(int argc, char *argv[], const char *program)
{
    bool json;
    if (!IsListAsked(argc, argv, &json))
        return;
    if (json)
        Json_Ask(program);
    if (json)
        ListSerialPortsJson("/dev", "/sys/class/tty");
    else
        ListSerialPorts("/dev", "/sys/class/tty");
    exit(0);
}
