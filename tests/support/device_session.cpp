/*
 * Runs the device's tests from both ends of its line: WaitForLine or PaneLine gets the path the
 * device printed, a Host opens that path or Send hands it to quorvane, and Report builds the text
 * to compare with. The waits on a Process pump it between looks at its output, for 500 rounds at
 * most. Host's calls pump nothing.
 */
#include "device_session.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;

const std::string &DeviceProgram()
{
    static const std::string path = QUORVANE_DEVICE_BIN;
    return path;
}

std::string WaitForLine(Process &device)
{
    for (int i = 0; i < 500; i++) {
        // The newline must be in before the path is cut, or half a path could be returned. With
        // "Serial line: /dev/pts/7" the prefix is 13 long and the newline at 23, so 10 characters
        // are taken.
        size_t end = device.Out().find('\n');
        if (end != std::string::npos && device.Out().rfind(kLinePrefix, 0) == 0)
            return device.Out().substr(kLinePrefix.size(), end - kLinePrefix.size());
        device.Pump(10ms);
    }
    ADD_FAILURE() << "the device named no line: " << device.Out();
    return "";
}

bool PumpUntilSaid(Process &device, const std::string &text)
{
    for (int i = 0; i < 500 && device.Out().find(text) == std::string::npos; i++)
        device.Pump(10ms);
    return device.Out().find(text) != std::string::npos;
}

std::string LineOf(const std::string &screen, const std::string &start)
{
    std::istringstream rows(screen);
    for (std::string row; std::getline(rows, row);)
        if (row.rfind(start, 0) == 0)
            return row;
    return "";
}

std::string PaneLine(TmuxSession &pane)
{
    if (!pane.WaitForText(kLinePrefix))
        return "";
    return LineOf(pane.Screen(), kLinePrefix).substr(kLinePrefix.size());
}

Host::Host(const std::string &line) : fd(open(line.c_str(), O_RDWR | O_NOCTTY)) {}

Host::~Host() { close(fd); }

void Host::Set(speed_t speed, bool fromScratch) const
{
    termios s;
    tcgetattr(fd, &s);
    cfmakeraw(&s);
    // cfmakeraw clears only some local flags; zero drops the others too, such as ECHOE.
    if (fromScratch)
        s.c_lflag = 0;
    cfsetspeed(&s, speed);
    tcsetattr(fd, TCSANOW, &s);
}

void Host::GiveBack() const
{
    termios s;
    tcgetattr(fd, &s);
    s.c_lflag |= ICANON | ECHO | ISIG;
    s.c_oflag |= OPOST;
    cfsetspeed(&s, B38400);
    tcsetattr(fd, TCSANOW, &s);
}

void Host::LineInputAndEcho() const
{
    termios s;
    tcgetattr(fd, &s);
    s.c_lflag |= ICANON | ECHO;
    tcsetattr(fd, TCSANOW, &s);
}

void Host::Write(const Bytes &bytes) const
{
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

Bytes Host::Read(size_t size, std::chrono::milliseconds timeout) const
{
    Bytes bytes;
    auto end = std::chrono::steady_clock::now() + timeout;
    // Without O_NONBLOCK an empty line could hold read past the deadline. The flag stays set on fd
    // for later calls.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (bytes.size() < size && std::chrono::steady_clock::now() < end) {
        uint8_t chunk[4096];
        // Asking for no more than is still wanted leaves further bytes queued for the next Read.
        ssize_t n = read(fd, chunk, std::min(sizeof chunk, size - bytes.size()));
        if (n > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        else
            usleep(5000);
    }
    return bytes;
}

RunResult Send(const std::string &line, const std::string &name, const Bytes &payload)
{
    std::string dir = TempDir();
    WriteFile(dir + "/" + name, AsString(payload));
    RunOptions options;
    options.cwd = dir;
    // The file goes by its bare name, which resolves because the program runs in dir.
    return RunProgram(Quorvane(), {"-d", line, "-w", name}, options);
}

std::string Report(const std::string &name, const std::string &records, uint16_t length,
                   const std::string &result)
{
    char lengthLine[64];
    snprintf(lengthLine, sizeof lengthLine, "Length: 0x%04X (checksum good)\n", length);
    return "Leader: 72 bytes\nName: " + name + "\n" + lengthLine + records +
           "Autostart: 0x0000 (checksum good)\nTrailer: 72 bytes\nResult: " + result + "\n";
}

std::vector<std::string> WithDir(const std::vector<std::string> &args, const std::string &dir)
{
    std::vector<std::string> out;
    for (const std::string &arg : args)
        out.push_back(!arg.empty() && arg[0] == '@' ? dir + arg.substr(1) : arg);
    return out;
}

std::string InDir(std::string text, const std::string &dir)
{
    // Only the "@" is replaced, so "@/a" in /tmp/x becomes /tmp/x/a. Each search starts from the
    // front again, so dir itself must hold no "@/".
    for (size_t at; (at = text.find("@/")) != std::string::npos;)
        text.replace(at, 1, dir);
    return text;
}
