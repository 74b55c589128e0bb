#include "menu_session.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

const std::string kMenu = QUORVANE_MENU_BIN;

std::vector<std::string> Lines(const std::string &screen)
{
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ShowsMenu: the screen begins with the whole menu and holds nothing of an
// earlier choice's key wait.
bool ShowsMenu(const std::string &screen)
{
    std::vector<std::string> lines = Lines(screen);
    return lines.size() >= kMenuLines.size() &&
           std::equal(kMenuLines.begin(), kMenuLines.end(), lines.begin()) &&
           screen.find(kAnyKey) == std::string::npos;
}

// ShowsSomeMenu: the screen shows the menu in one of its layouts, or says
// that the window is too small for it.
bool ShowsSomeMenu(const std::string &screen)
{
    for (const auto &line : Lines(screen))
        if (line.ends_with("Quit") || line.starts_with("Window too small") ||
            line.starts_with("Too small"))
            return true;
    return false;
}

TmuxOptions OnDevice(PtyDevice &device)
{
    TmuxOptions options;
    options.device = &device;
    return options;
}

TmuxOptions FromInput(const std::string &input)
{
    TmuxOptions options;
    options.input = input;
    return options;
}

testing::AssertionResult MenuShown(TmuxSession &menu)
{
    return menu.WaitForScreen(ShowsMenu, "the menu");
}

// ShowsLine: the screen shows line on a line of its own, which may wrap
// onto the rows below it; spaces after its end are no part of it.
testing::AssertionResult ShowsLine(TmuxSession &menu, const std::string &line)
{
    return menu.WaitFor(
        [&] {
            for (std::string shown : Lines(menu.JoinedScreen())) {
                shown.erase(shown.find_last_not_of(' ') + 1);  // as the plain screen has it
                if (shown == line)
                    return true;
            }
            return false;
        },
        "the line \"" + line + "\"");
}

// ConsoleUsable: `stty -a` shows the line editing and echo back on.
testing::AssertionResult ConsoleUsable(const std::string &stty)
{
    std::set<std::string> flags;
    std::istringstream in(stty);
    for (std::string word; in >> word;)
        flags.insert(word);
    if (flags.count("icanon") && flags.count("echo"))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "console left without icanon or echo:\n" << stty;
}

// Quit: the key ends the program with status 0 and the console usable.
testing::AssertionResult Quit(TmuxSession &menu, const std::string &key)
{
    menu.SendKey(key);
    if (auto ended = menu.WaitForExit(); !ended)
        return ended;
    if (menu.ExitStatus() != 0)
        return testing::AssertionFailure() << "exit status " << menu.ExitStatus();
    return ConsoleUsable(menu.SttyAfter());
}

// QuitUnwritten: Q with data in the buffer never written: Q again, at
// its question, ends the program as Quit has it.
testing::AssertionResult QuitUnwritten(TmuxSession &menu)
{
    menu.SendKey("Q");
    if (auto asked = menu.WaitForText(kUnwritten); !asked)
        return asked;
    return Quit(menu);
}

// OpenPrompt: R's prompt for another name, after name could not be opened.
std::string OpenPrompt(const std::string &name)
{
    return "Input file " + name + " cannot be opened. Enter new filename:";
}

// GoOn: answers a key wait and waits for the menu.
testing::AssertionResult GoOn(TmuxSession &menu)
{
    if (auto shown = menu.WaitForText(kAnyKey); !shown)
        return shown;
    menu.SendKey("Space");
    return MenuShown(menu);
}

// OpenDevice: choice F with the device's path; the line is then raw.
testing::AssertionResult OpenDevice(TmuxSession &menu, const PtyDevice &device)
{
    menu.SendKey("F");
    if (auto asked = menu.WaitForText("Enter serial device:"); !asked)
        return asked;
    menu.Type(device.path);
    if (auto echoed = menu.WaitForText("Enter serial device: " + device.path); !echoed)
        return echoed;
    menu.SendKey("Enter");
    if (auto raw = menu.WaitFor([&] { return device.IsRaw300(); }, "the line raw at 300 baud");
        !raw)
        return raw;
    return menu.WaitForScreen(
        [](const std::string &screen) {
            return ShowsMenu(screen) && screen.find("Enter serial device:") == std::string::npos;
        },
        "the menu drawn again after F");
}

// NameFile: choice A with name, echoed back.
testing::AssertionResult NameFile(TmuxSession &menu, const std::string &name)
{
    menu.SendKey("A");
    if (auto asked = menu.WaitForText("Enter filename:"); !asked)
        return asked;
    menu.Type(name);
    menu.SendKey("Enter");
    // the screen shows lines without their trailing blanks
    if (auto echoed = ShowsLine(menu, name.empty() ? "Filename:" : "Filename: " + name); !echoed)
        return echoed;
    return GoOn(menu);
}

// ReadIntoBuffer: choice A with name, then choice R, which shows nothing.
testing::AssertionResult ReadIntoBuffer(TmuxSession &menu, const std::string &name)
{
    if (auto named = NameFile(menu, name); !named)
        return named;
    menu.SendKey("R");
    return testing::AssertionSuccess();
}

// SetParams: choice B with keys, one at a time; waits for its result.
testing::AssertionResult SetParams(TmuxSession &menu, const std::vector<std::string> &keys)
{
    if (auto asked = menu.Press("B"); !asked)
        return asked;
    for (const auto &key : keys)
        if (auto taken = menu.Press(key); !taken)
            return taken;
    return menu.WaitForText(kAnyKey);
}

// Send: choice C; waits until the stream has left.
testing::AssertionResult Send(TmuxSession &menu)
{
    menu.SendKey("C");
    return menu.WaitForText(kAnyKey);
}

// Row: line n of the screen, or "".
std::string Row(const std::string &screen, size_t n)
{
    std::vector<std::string> lines = Lines(screen);
    return n < lines.size() ? lines[n] : "";
}

// Status: the status line under the menu, or "".
std::string Status(const std::string &screen)
{
    return Row(screen, kMenuLines.size());
}

// StatusOf: the status line as the menu shows it with these values.
std::string StatusOf(const std::string &device, const std::string &file, const std::string &values)
{
    return "Device: " + device + "  File: " + file + "  " + values;
}

// Receive: choice D with stream played to it; waits for its result.
testing::AssertionResult Receive(TmuxSession &menu, const Bytes &stream)
{
    menu.SendKey("D");
    if (auto playing = menu.WaitForText("Play tape file"); !playing)
        return playing;
    menu.Feed(AsString(stream));
    return menu.WaitForText(kAnyKey);
}

// Write: choice W, answering its name prompt when answer is given; waits
// until it has said what it did.
testing::AssertionResult Write(TmuxSession &menu, const std::string &says, const std::string &answer)
{
    menu.SendKey("W");
    if (!answer.empty()) {
        if (auto asked = menu.WaitForText("Write to file:"); !asked)
            return asked;
        menu.Type(answer);
        menu.SendKey("Enter");
    }
    if (auto said = ShowsLine(menu, says); !said)
        return said;
    return menu.WaitForText(kAnyKey);
}

// Keys: each of keys sent: a tmux key name, or "=text" typed as it stands.
void Keys(TmuxSession &menu, const std::vector<std::string> &keys)
{
    for (const auto &key : keys) {
        if (key.starts_with("="))
            menu.Type(key.substr(1));
        else
            menu.SendKey(key);
    }
}

// Entries: the names in a directory.
std::set<std::string> Entries(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

testing::AssertionResult MenuSession::Start(std::vector<std::string> args, bool open,
                                            bool errOnScreen, std::vector<std::string> env)
{
    session_.reset();
    device_.emplace();
    for (auto &arg : args)
        if (arg == kLine)
            arg = device_->path;
    TmuxOptions options = OnDevice(*device_);
    options.errOnScreen = errOnScreen;
    options.env = std::move(env);
    options.columns = columns_;
    options.rows = rows_;
    session_.emplace(kMenu, args, options);
    if (columns_ != 100 || rows_ != 40)  // laid out for its size: tested as such
        return session_->WaitForScreen(ShowsSomeMenu, "the menu, or that it is too small");
    if (auto shown = MenuShown(*session_); !shown || !open)
        return shown;
    return OpenDevice(*session_, *device_);
}
