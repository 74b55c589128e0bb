// make_corpus: writes the seed corpora of the fuzz targets, one file a
// case, into <dir>/<target>/, from the streams and cases the tests use.
// fuzz/corpus/ is what it writes: `make corpus` writes it again, and a
// test fails while the two differ.
//   build/tests/make_corpus dir
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "golden_stream.h"
#include "stream_cases.h"

namespace fs = std::filesystem;

static void Seed(const fs::path &dir, const std::string &target, const std::string &name,
                 const Bytes &bytes)
{
    fs::create_directories(dir / target);
    std::ofstream seed(dir / target / name, std::ios::binary);
    seed.write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
    seed.close();
    if (!seed) {
        fprintf(stderr, "make_corpus: cannot write %s\n", (dir / target / name).c_str());
        exit(1);
    }
}

// Reader input: flags, Begin low and high, the stream.
static Bytes ReaderInput(uint8_t flags, uint16_t begin, const Bytes &stream)
{
    return Cat({{flags, static_cast<uint8_t>(begin), static_cast<uint8_t>(begin >> 8)}, stream});
}

// Every stream of the tests' table, once: for the reader at the case's
// Begin, for the device's decoder and its inspect as they are. Then the
// reader's own cases the table has no column for. Streams of a whole
// buffer are left out: libFuzzer takes the largest input it makes from
// the largest seed, and a run at that size would be the slower for it.
static void StreamSeeds(const fs::path &dir)
{
    constexpr size_t LARGEST = 16384;
    std::set<std::string> seen;
    for (Level level : {Level::Reader, Level::Program})
        for (const StreamCase &c : StreamCases(level)) {
            if (!seen.insert(c.what).second || c.stream.size() > LARGEST)
                continue;
            Seed(dir, "tape_reader", c.what, ReaderInput(0, c.begin, c.stream));
            Seed(dir, "stream_decoder", c.what, c.stream);
            Seed(dir, "device_inspect", c.what, c.stream);
        }
    Bytes clean = Stream("P", Payload(300), 0x4000);
    Seed(dir, "tape_reader", "Verbose", ReaderInput(1, 0x1000, clean));
    Seed(dir, "tape_reader", "OutsideBuffer", ReaderInput(2, 0, clean));
    Seed(dir, "tape_reader", "LastByteOfBuffer", ReaderInput(0, 0xFFFF, Stream("B", Payload(3), 0)));
    Bytes cut(clean.begin(), clean.begin() + 200);
    Seed(dir, "tape_reader", "CutShort", ReaderInput(0, 0, cut));
    Seed(dir, "stream_decoder", "CutShort", cut);
    Seed(dir, "device_inspect", "MoreAfterTheStream", Cat({clean, {0x12, 0x34}}));
}

// A command line: the arguments after argv[0], each ended by 0x00.
static Bytes CommandLine(std::initializer_list<std::string> args)
{
    Bytes line;
    for (const std::string &a : args)
        line = Cat({line, NameField(a)});
    return line;
}

static void CommandLineSeeds(const fs::path &dir)
{
    struct Case {
        const char *target, *name;
        Bytes line;
    } cases[] = {
        {"quorvane_cmdline", "send", CommandLine({"-d", "/dev/ttyUSB0", "-a", "8000", "-w", "p.bin"})},
        {"quorvane_cmdline", "receive", CommandLine({"-d", "/dev/ttyUSB0", "-b", "0x1000", "-r", "x"})},
        {"quorvane_cmdline", "verbose", CommandLine({"-v", "-r", "-w", "-d", "/dev/pts/3", "f"})},
        {"quorvane_cmdline", "long_device", CommandLine({"-d", std::string(40, 'd'), "-r", "x"})},
        {"quorvane_cmdline", "long_name", CommandLine({"-d", "/dev/x", "-w", std::string(100, 'f')})},
        {"quorvane_cmdline", "bad_hex", CommandLine({"-a", "-12", "-w", "x"})},
        {"quorvane_cmdline", "wide_hex", CommandLine({"-b", "123456789", "-r", "x"})},
        {"quorvane_cmdline", "value_last", CommandLine({"-r", "-d"})},
        {"quorvane_cmdline", "help", CommandLine({"--help"})},
        {"quorvane_cmdline", "version", CommandLine({"--version"})},
        {"menu_cmdline", "all", CommandLine({"-a", "8000", "-b", "-d", "/dev/ttyS0", "-e", "bin", "-v", "f"})},
        {"menu_cmdline", "long_extension", CommandLine({"-e", std::string(30, 'e'), "f"})},
        {"menu_cmdline", "unknown", CommandLine({"-x", "f"})},
        {"menu_cmdline", "help", CommandLine({"--help"})},
    };
    for (const Case &c : cases)
        Seed(dir, c.target, c.name, c.line);
}

static void MenuInputSeeds(const fs::path &dir)
{
    // which, parameter, second start byte, then the keys
    struct Case {
        const char *name;
        Bytes input;
    } cases[] = {
        {"line", Cat({{0, 79, 0}, AsBytes("prog.bin\r")})},
        {"line_edited", Cat({{0, 79, 0}, AsBytes("abc\b\x7f" "d\x01\x1bz\n")})},
        {"line_too_long", Cat({{0, 8, 0}, AsBytes(std::string(20, 'x') + "\r")})},
        {"line_one_byte", Cat({{0, 0, 0}, AsBytes("x\r")})},
        {"line_no_end", Cat({{0, 19, 0}, AsBytes("/dev/ttyUSB0")})},
        {"byte", Cat({{1, 0x12, 0}, AsBytes("3c\b+-!~rzF\r")})},
        {"word", Cat({{2, 0x34, 0x12}, AsBytes("80001\b+-!~rz\r")})},
        {"setbyte", Cat({{3, 0, 0}, AsBytes("12 34\rq")})},
        {"setbyte_end", Cat({{3, 0, 0}, AsBytes("12 34")})},
        {"word_return", Cat({{4, 0, 0x80}, AsBytes("1234\r")})},
        {"word_escape", Cat({{4, 0, 0x80}, AsBytes("1234\x1b")})},
        {"any_key", Cat({{5, 0, 0}, AsBytes(" ")})},
        {"extension", Cat({{6, 15, 0}, AsBytes("bin")})},
        {"extension_too_long", Cat({{6, 15, 0}, AsBytes(std::string(16, 'e'))})},
    };
    for (const Case &c : cases)
        Seed(dir, "menu_input", c.name, c.input);
}

static void EditorSeeds(const fs::path &dir)
{
    auto text = [](uint8_t command, const std::string &t) {
        return Cat({{command, static_cast<uint8_t>(t.size())}, AsBytes(t)});
    };
    struct Case {
        const char *name;
        Bytes input;
    } cases[] = {
        {"type_and_undo", AsBytes("3c00\x09\x09\x08HELLO\x08" "ff")},
        {"moves", Cat({{0x0A, 20}, {0, 1, 2, 3, 4, 5, 6, 7, 1, 1, 3, 3, 5}})},
        {"jump_to_end", Cat({{0x0B, 0xFF, 0xFF}, AsBytes("ab"), {0x00, 0x07, 0x02, 0x04}})},
        {"goto", Cat({text(0x0C, " 1f0 "), text(0x0C, "FFFFF"), text(0x0C, "x")})},
        {"search_hex", Cat({AsBytes("3C00"), text(0x0D, "3C 00"), text(0x0D, "3c00"), text(0x0D, "3")})},
        {"search_text", Cat({AsBytes("HELLO"), text(0x0D, "\"HELLO\""), text(0x0D, "\"\""),
                             text(0x0D, "\"open")})},
        {"search_last_row", Cat({{0x0B, 0xF8, 0xFF}, text(0x0D, "\"ab\"")})},
        {"curses_keys", Cat({{0x0E, 0x02, 0x01, 0x0E, 0xFF, 0xFF, 0x0F, 0x09}})},
    };
    for (const Case &c : cases)
        Seed(dir, "binedit_keys", c.name, c.input);
}

// The editor's keys as a terminal sends them (xterm): arrows, PgUp, PgDn,
// Home and End as escape sequences, the commands as control keys.
static void ScreenSeeds(const fs::path &dir)
{
    struct Case {
        const char *name;
        std::string keys;
    } cases[] = {
        {"type_and_leave", "3c00\t\"HI\"\t\x1b"},
        {"moves", "\x1b[C\x1b[B\x1b[D\x1b[A\x1b[6~\x1b[5~\x1b[H\x1b[F\x1bOC"},
        {"goto", "\x07" "FF00\r\x07zz\r\x07\x1b"},
        {"search", "41\x13" "41\r\x13\r\x13\"A\"\r\x13 3\r\x13\x7f\b\r"},
        {"undo", "12\x15\x15\x15"},
    };
    for (const Case &c : cases)
        Seed(dir, "binedit_screen", c.name, AsBytes(c.keys));
}

// Received names as the tests send them: hostile paths, escapes, long.
static void NameSeeds(const fs::path &dir)
{
    const std::string names[] = {
        "P", "../evil", "/tmp/abs", ".hidden", "..", ".", "dir/", "",
        "a\x1b[2Jb", "caf\xc3\xa9", "tab\there", std::string(79, 'n'),
    };
    int i = 0;
    for (const std::string &name : names)
        Seed(dir, "save_names", "name" + std::to_string(i++), Cat({{79, 20}, AsBytes(name)}));
}

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus dir\n");
        return 1;
    }
    fs::path dir = argv[1];
    StreamSeeds(dir);
    CommandLineSeeds(dir);
    MenuInputSeeds(dir);
    EditorSeeds(dir);
    ScreenSeeds(dir);
    NameSeeds(dir);
    return 0;
}
