// quorvane-device catalog on a shelf of images: the programs its streams
// are copies of, each clean, rescuable (merge of its copies writes it) or
// lost; the folder read without following links out of it; --write
// saving the programs that can be written, byte for byte; run as the
// program.
#include <filesystem>
#include <map>
#include <set>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive_images.h"
#include "case_name.h"
#include "golden_stream.h"
#include "image.h"
#include "program.h"
#include "process.h"
#include "rescue_sim.h"

namespace {

// Data: size bytes of a program of its own, seed telling programs apart.
Bytes Data(size_t size, uint8_t seed)
{
    Bytes bytes = Payload(size);
    for (uint8_t &byte : bytes)
        byte = static_cast<uint8_t>(byte * 7 + seed);
    return bytes;
}

// Hurt: how one copy of a program was read off the tape.
struct Hurt {
    std::vector<uint16_t> bad;  // records whose data byte at is changed
    size_t at = 0;
    bool lengthBad = false;  // the length field read as another value, its checksum bad
    bool autostartBad = false;  // the end record's checksum bad
    bool junk = false;          // noise between the first record and the next: every part
                                // good, the stream damaged
    std::string name;        // the name as read, when not the program's
};

// Bad: records hurt at their data byte at.
Hurt Bad(std::vector<uint16_t> records, size_t at = 0)
{
    Hurt hurt;
    hurt.bad = std::move(records);
    hurt.at = at;
    return hurt;
}

// LengthBad: the length read as another value, its checksum bad.
Hurt LengthBad()
{
    Hurt hurt;
    hurt.lengthBad = true;
    return hurt;
}

// AutostartBad: the autostart address's checksum bad.
Hurt AutostartBad()
{
    Hurt hurt;
    hurt.autostartBad = true;
    return hurt;
}

// Junk: noise read between the first two records.
Hurt Junk()
{
    Hurt hurt;
    hurt.junk = true;
    return hurt;
}

// NamedAs: the name read as name.
Hurt NamedAs(const std::string &name)
{
    Hurt hurt;
    hurt.name = name;
    return hurt;
}

// CopyOf: a stream of payload named name, read with hurt.
Bytes CopyOf(const std::string &name, const Bytes &payload, uint16_t autostart, Hurt hurt = {})
{
    Bytes records;
    for (size_t offset = 0; offset < payload.size(); offset += 256) {
        Bytes record = DataRecord(static_cast<uint16_t>(offset), Slice(payload, offset, 256));
        for (uint16_t bad : hurt.bad)
            if (bad == offset)
                record[4 + hurt.at] ^= 0x5A;
        records = Cat({records, record});
        if (hurt.junk && offset == 0)
            records = Cat({records, {0x13, 0x37, 0x42}});
    }
    Bytes length = LengthField(static_cast<uint16_t>(payload.size()));
    if (hurt.lengthBad)
        length[1] ^= 0x10;
    return Cat({Zeros(72), Sync, NameField(hurt.name.empty() ? name : hurt.name), length, records,
                EndRecord(autostart, hurt.autostartBad ? 1 : 0), Zeros(72)});
}

const Bytes kGame = Data(600, 1);   // records 0000, 0100, 0200
const Bytes kGame2 = [] {           // the same but for its last record
    Bytes bytes = kGame;
    bytes[0x210] ^= 0xFF;
    return bytes;
}();
const Bytes kPic = Data(700, 2);
const Bytes kDemo = Data(1536, 3);  // records 0000 to 0500
const Bytes kVote = Data(300, 4);
const Bytes kLen = Data(520, 5);
const Bytes kAgree = Data(400, 7);
const Bytes kOther = Data(10, 6);
// a program of no data, its stream damaged by bytes where a record would
// start
const Bytes kNoData = Cat({Zeros(72), Sync, NameField("NONE"), LengthField(0), {0x13, 0x37},
                           EndRecord(0x1000), Zeros(72)});

// The shelf: what each image holds, and what lies beside it.
struct ShelfFile {
    std::string name;
    Bytes bytes;
};

const std::vector<ShelfFile> kShelf = {
    // GAME clean here; PIC bad at one record in each of two images
    {"a.tape", Cat({CopyOf("GAME", kGame, 0x1000), CopyOf("PIC", kPic, 0x2000, Bad({0x0100}))})},
    {"b.tape", Cat({CopyOf("GAME", kGame, 0x1000, Bad({0x0000})),
                    CopyOf("PIC", kPic, 0x2000, Bad({0x0200}))})},
    // DEMO: records 0400 and 0500 bad in both of its copies
    {"c.tape", CopyOf("DEMO", kDemo, 0x3000, Bad({0x0400, 0x0500}))},
    {"d.tape", CopyOf("DEMO", kDemo, 0x3000, Bad({0x0400, 0x0500}, 7))},
    // AGREE: every part good in both copies, though neither stream is clean
    {"i.tape", Cat({CopyOf("AGREE", kAgree, 0x7000, Junk()), CopyOf("AGREE", kAgree, 0x7000, Junk())})},
    // VOTE: record 0000 bad in all three, at other bytes: only a vote holds it
    {"e.tape", CopyOf("VOTE", kVote, 0x4000, Bad({0x0000}, 0))},
    {"f.tape", CopyOf("VOTE", kVote, 0x4000, Bad({0x0000}, 5))},
    {"g.tape", CopyOf("VOTE", kVote, 0x4000, Bad({0x0000}, 9))},
    // a clean copy of GAME whose name was hurt on the tape; GAME2 differs
    // from GAME in one record and stays a program of its own
    {"h.tape", Cat({CopyOf("GAME", kGame, 0x1000, NamedAs("GAMF")),
                    CopyOf("GAME2", kGame2, 0x1000)})},
    // LEN: its length hurt in one copy, a record in the other
    {"j.tape", CopyOf("LEN", kLen, 0x5000, LengthBad())},
    {"k.tape", CopyOf("LEN", kLen, 0x5000, Bad({0x0100}))},
    // one program saved under two names: two programs, neither a damaged name
    {"l.tape", Cat({CopyOf("COPYA", kOther, 0x6000), CopyOf("COPYB", kOther, 0x6000)})},
    // no stream at all, and a file that is no image
    {"empty.tape", AsBytes("just text\n")},
    {"notes.txt", CopyOf("NOTES", kOther, 0)},
};

// MakeShelf: the shelf in dir/shelf, with a link out of it (to an image
// of its own, elsewhere), a link to one of its images, a link to nothing
// and a FIFO (which a reading would wait on for ever).
std::string MakeShelf(const std::string &dir)
{
    std::filesystem::create_directories(dir + "/shelf");
    std::filesystem::create_directories(dir + "/elsewhere");
    for (const ShelfFile &file : kShelf)
        WriteFile(dir + "/shelf/" + file.name, AsString(file.bytes));
    WriteFile(dir + "/elsewhere/x.tape", AsString(CopyOf("OTHER", kOther, 0)));
    std::filesystem::create_symlink("../elsewhere/x.tape", dir + "/shelf/out.tape");
    std::filesystem::create_symlink("a.tape", dir + "/shelf/same.tape");
    std::filesystem::create_symlink("nothing.tape", dir + "/shelf/gone.tape");
    EXPECT_EQ(mkfifo((dir + "/shelf/pipe.tape").c_str(), 0600), 0);
    return dir + "/shelf";
}

RunResult RunIn(const std::string &dir, const std::vector<std::string> &args)
{
    RunOptions inDir;
    inDir.cwd = dir;
    return RunProgram(QUORVANE_DEVICE_BIN, args, inDir);
}

const std::string kLeftOut =
    "shelf/empty.tape: no tape stream in it, left out\n"
    "shelf/gone.tape: a link to nothing, left out\n"
    "shelf/out.tape: a link out of the folder, left out\n"
    "shelf/pipe.tape: not a regular file, left out\n"
    "shelf/same.tape: the same file as another image, left out\n";

TEST(DeviceCatalog, TellsEachProgramOfTheShelfCleanRescuableOrLost)
{
    std::string dir = TempDir();
    MakeShelf(dir);

    RunResult result = RunIn(dir, {"catalog", "shelf"});

    EXPECT_EQ(result.out,
              kLeftOut +
                  "GAME, 600 bytes, autostart 0x1000, 3 copies in 3 images: clean, "
                  "shelf/a.tape stream 1\n"
                  "PIC, 700 bytes, autostart 0x2000, 2 copies in 2 images: rescuable, merge "
                  "exit 3 (evidence sum): shelf/a.tape, shelf/b.tape\n"
                  "DEMO, 1536 bytes, autostart 0x3000, 2 copies in 2 images: lost: record "
                  "0400, 0500 bad in every copy: play this tape again (shelf/c.tape, "
                  "shelf/d.tape)\n"
                  "VOTE, 300 bytes, autostart 0x4000, 3 copies in 3 images: rescuable, merge "
                  "exit 0 (evidence voted): shelf/e.tape, shelf/f.tape, shelf/g.tape\n"
                  "GAME2, 600 bytes, autostart 0x1000, 1 copy in 1 image: clean, shelf/h.tape "
                  "stream 2\n"
                  "AGREE, 400 bytes, autostart 0x7000, 2 copies in 1 image: rescuable, merge "
                  "exit 0 (evidence agreed): shelf/i.tape\n"
                  "LEN, 520 bytes, autostart 0x5000, 2 copies in 2 images: rescuable, merge "
                  "exit 3 (evidence sum): shelf/j.tape, shelf/k.tape\n"
                  "COPYA, 10 bytes, autostart 0x6000, 1 copy in 1 image: clean, shelf/l.tape "
                  "stream 1\n"
                  "COPYB, 10 bytes, autostart 0x6000, 1 copy in 1 image: clean, shelf/l.tape "
                  "stream 2\n"
                  "9 programs: 4 clean, 4 rescuable, 1 lost\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);  // DEMO is lost
}

TEST(DeviceCatalog, WriteSavesEveryProgramThatCanBeWrittenByteForByte)
{
    std::string dir = TempDir();
    MakeShelf(dir);
    std::filesystem::create_directories(dir + "/out");
    WriteFile(dir + "/out/PIC", "older");

    RunResult result = RunIn(dir, {"catalog", "--write", "out", "shelf"});

    EXPECT_EQ(result.out,
              kLeftOut +
                  "GAME, 600 bytes, autostart 0x1000, 3 copies in 3 images: clean, "
                  "shelf/a.tape stream 1, saved as out/GAME\n"
                  "PIC, 700 bytes, autostart 0x2000, 2 copies in 2 images: rescuable, merge "
                  "exit 3 (evidence sum): shelf/a.tape, shelf/b.tape, saved as out/PIC-1\n"
                  "DEMO, 1536 bytes, autostart 0x3000, 2 copies in 2 images: lost: record "
                  "0400, 0500 bad in every copy: play this tape again (shelf/c.tape, "
                  "shelf/d.tape)\n"
                  "VOTE, 300 bytes, autostart 0x4000, 3 copies in 3 images: rescuable, merge "
                  "exit 0 (evidence voted): shelf/e.tape, shelf/f.tape, shelf/g.tape, saved as "
                  "out/VOTE\n"
                  "GAME2, 600 bytes, autostart 0x1000, 1 copy in 1 image: clean, shelf/h.tape "
                  "stream 2, saved as out/GAME2\n"
                  "AGREE, 400 bytes, autostart 0x7000, 2 copies in 1 image: rescuable, merge "
                  "exit 0 (evidence agreed): shelf/i.tape, saved as out/AGREE\n"
                  "LEN, 520 bytes, autostart 0x5000, 2 copies in 2 images: rescuable, merge "
                  "exit 3 (evidence sum): shelf/j.tape, shelf/k.tape, saved as out/LEN\n"
                  "COPYA, 10 bytes, autostart 0x6000, 1 copy in 1 image: clean, shelf/l.tape "
                  "stream 1, saved as out/COPYA\n"
                  "COPYB, 10 bytes, autostart 0x6000, 1 copy in 1 image: clean, shelf/l.tape "
                  "stream 2, saved as out/COPYB\n"
                  "9 programs: 4 clean, 4 rescuable, 1 lost\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(FilesIn(dir + "/out"), (Files{{"GAME", AsString(kGame)},
                                            {"PIC", "older"},
                                            {"PIC-1", AsString(kPic)},
                                            {"VOTE", AsString(kVote)},
                                            {"GAME2", AsString(kGame2)},
                                            {"AGREE", AsString(kAgree)},
                                            {"LEN", AsString(kLen)},
                                            {"COPYA", AsString(kOther)},
                                            {"COPYB", AsString(kOther)}}));
}

TEST(DeviceCatalog, JsonTellsTheSameRowByRow)
{
    std::string dir = TempDir();
    MakeShelf(dir);
    int status;

    nlohmann::json document = RunJson(QUORVANE_DEVICE_BIN, {"catalog", "--json", "shelf"}, dir,
                                      &status);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(document["format"], "quorvane-device.catalog/1");
    auto image = [](const char *file, int streams) {
        return nlohmann::json{{"file", std::string("shelf/") + file}, {"streams", streams}};
    };
    EXPECT_EQ(document["images"],
              nlohmann::json::array({image("a.tape", 2), image("b.tape", 2), image("c.tape", 1),
                                     image("d.tape", 1), image("e.tape", 1), image("f.tape", 1),
                                     image("g.tape", 1), image("h.tape", 2), image("i.tape", 2),
                                     image("j.tape", 1),
                                     image("k.tape", 1), image("l.tape", 2)}));
    EXPECT_EQ(document["left_out"], nlohmann::json::parse(R"([
        {"file": "shelf/empty.tape", "reason": "no tape stream in it"},
        {"file": "shelf/gone.tape", "reason": "a link to nothing"},
        {"file": "shelf/out.tape", "reason": "a link out of the folder"},
        {"file": "shelf/pipe.tape", "reason": "not a regular file"},
        {"file": "shelf/same.tape", "reason": "the same file as another image"}])"));
    nlohmann::json programs = nlohmann::json::parse(R"([
        {"name": "GAME", "length": 600, "autostart": 4096,
         "copies": [{"file": "shelf/a.tape", "stream": 1},
                    {"file": "shelf/b.tape", "stream": 1},
                    {"file": "shelf/h.tape", "stream": 1}],
         "images": 3, "state": "clean",
         "clean_copy": {"file": "shelf/a.tape", "stream": 1}, "merge_status": null, "evidence": null,
         "lacking": [], "saved_as": null},
        {"name": "PIC", "length": 700, "autostart": 8192,
         "copies": [{"file": "shelf/a.tape", "stream": 2},
                    {"file": "shelf/b.tape", "stream": 2}],
         "images": 2, "state": "rescuable",
         "clean_copy": null, "merge_status": 3, "evidence": "sum", "lacking": [],
         "saved_as": null},
        {"name": "DEMO", "length": 1536, "autostart": 12288,
         "copies": [{"file": "shelf/c.tape", "stream": 1},
                    {"file": "shelf/d.tape", "stream": 1}],
         "images": 2, "state": "lost",
         "clean_copy": null, "merge_status": 1, "evidence": null,
         "lacking": [{"part": "record", "offset": 1024, "reason": "bad"},
                     {"part": "record", "offset": 1280, "reason": "bad"}],
         "saved_as": null},
        {"name": "VOTE", "length": 300, "autostart": 16384,
         "copies": [{"file": "shelf/e.tape", "stream": 1},
                    {"file": "shelf/f.tape", "stream": 1},
                    {"file": "shelf/g.tape", "stream": 1}],
         "images": 3, "state": "rescuable",
         "clean_copy": null, "merge_status": 0, "evidence": "voted", "lacking": [],
         "saved_as": null},
        {"name": "GAME2", "length": 600, "autostart": 4096,
         "copies": [{"file": "shelf/h.tape", "stream": 2}],
         "images": 1, "state": "clean",
         "clean_copy": {"file": "shelf/h.tape", "stream": 2}, "merge_status": null, "evidence": null,
         "lacking": [], "saved_as": null},
        {"name": "AGREE", "length": 400, "autostart": 28672,
         "copies": [{"file": "shelf/i.tape", "stream": 1},
                    {"file": "shelf/i.tape", "stream": 2}],
         "images": 1, "state": "rescuable",
         "clean_copy": null, "merge_status": 0, "evidence": "agreed", "lacking": [],
         "saved_as": null},
        {"name": "LEN", "length": 520, "autostart": 20480,
         "copies": [{"file": "shelf/j.tape", "stream": 1},
                    {"file": "shelf/k.tape", "stream": 1}],
         "images": 2, "state": "rescuable",
         "clean_copy": null, "merge_status": 3, "evidence": "sum", "lacking": [],
         "saved_as": null},
        {"name": "COPYA", "length": 10, "autostart": 24576,
         "copies": [{"file": "shelf/l.tape", "stream": 1}],
         "images": 1, "state": "clean",
         "clean_copy": {"file": "shelf/l.tape", "stream": 1}, "merge_status": null, "evidence": null,
         "lacking": [], "saved_as": null},
        {"name": "COPYB", "length": 10, "autostart": 24576,
         "copies": [{"file": "shelf/l.tape", "stream": 2}],
         "images": 1, "state": "clean",
         "clean_copy": {"file": "shelf/l.tape", "stream": 2}, "merge_status": null, "evidence": null,
         "lacking": [], "saved_as": null}])");
    ASSERT_EQ(document["programs"].size(), programs.size());
    for (size_t i = 0; i < programs.size(); i++)
        EXPECT_EQ(document["programs"][i], programs[i]) << "program " << i;
    EXPECT_EQ(document["summary"],
              nlohmann::json::parse(R"({"programs": 9, "clean": 4, "rescuable": 4, "lost": 1})"));
}

TEST(DeviceCatalog, JsonSaysWhereWriteSavedEachProgram)
{
    std::string dir = TempDir();
    MakeShelf(dir);
    std::filesystem::create_directories(dir + "/out");
    int status;

    nlohmann::json document =
        RunJson(QUORVANE_DEVICE_BIN, {"catalog", "--json", "--write", "out", "shelf"}, dir, &status);

    EXPECT_EQ(status, 1);
    std::vector<nlohmann::json> saved;
    for (const nlohmann::json &program : document["programs"])
        saved.push_back(program["saved_as"]);
    EXPECT_EQ(saved, (std::vector<nlohmann::json>{"out/GAME", "out/PIC", nullptr, "out/VOTE",
                                                  "out/GAME2", "out/AGREE", "out/LEN", "out/COPYA",
                                                  "out/COPYB"}));
}

TEST(DeviceCatalog, WriteOnAFullDiskSaysWhatWasNotSaved)
{
    std::string dir = TempDir();
    std::filesystem::create_directories(dir + "/shelf");
    std::filesystem::create_directories(dir + "/out");
    if (!MountTmpfs(dir + "/out", "16k"))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    WriteFile(dir + "/shelf/a.tape", AsString(Cat({CopyOf("BIG", Data(40000, 8), 0x1000),
                                                   CopyOf("SMALL", kOther, 0x2000)})));

    RunResult result = RunIn(dir, {"catalog", "--write", "out", "shelf"});
    Files saved = FilesIn(dir + "/out");
    umount2((dir + "/out").c_str(), MNT_DETACH);

    EXPECT_EQ(result.out,
              "BIG, 40000 bytes, autostart 0x1000, 1 copy in 1 image: clean, shelf/a.tape "
              "stream 1, not saved\n"
              "SMALL, 10 bytes, autostart 0x2000, 1 copy in 1 image: clean, shelf/a.tape "
              "stream 2, saved as out/SMALL\n"
              "2 programs: 2 clean, 0 rescuable, 0 lost\n");
    EXPECT_EQ(result.err, "No space left on device: No space left on device\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(saved, (Files{{"SMALL", AsString(kOther)}}));
}

TEST(DeviceCatalog, WriteIntoAMissingFolderIsRefusedBeforeAnyImageIsRead)
{
    std::string dir = TempDir();

    // the image named after the folder is missing too: only the folder is said
    RunResult result = RunIn(dir, {"catalog", "--write", "none", "missing.tape"});

    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quorvane-device: none: No such file or directory\n");
    EXPECT_EQ(result.status, 1);
    int status;
    nlohmann::json document = RunJson(
        QUORVANE_DEVICE_BIN, {"catalog", "--json", "--write", "none", "missing.tape"}, dir, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(document, nlohmann::json::parse(R"({"format": "quorvane-device.error/1",
        "error": {"message": "none: No such file or directory", "file": "none"}})"));
}

// A disk that fills while --write saves: a clean program not saved is a
// failure of the run, status 1, as a lost one is.
TEST(DeviceCatalog, WriteOntoAFullDiskEndsWithOne)
{
    std::string dir = TempDir();
    std::filesystem::create_directories(dir + "/shelf");
    std::filesystem::create_directories(dir + "/out");
    if (!MountTmpfs(dir + "/out", "16k"))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    WriteFile(dir + "/shelf/a.tape", AsString(CopyOf("BIG", Data(40000, 8), 0x8000)));

    RunResult result = RunIn(dir, {"catalog", "--write", "out", "shelf"});
    bool empty = std::filesystem::is_empty(dir + "/out");
    umount2((dir + "/out").c_str(), MNT_DETACH);

    EXPECT_EQ(result.out, "BIG, 40000 bytes, autostart 0x8000, 1 copy in 1 image: clean, "
                          "shelf/a.tape stream 1, not saved\n"
                          "1 program: 1 clean, 0 rescuable, 0 lost\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(empty);
}

// ShelfCase: a shelf of a few images, catalogued.
struct ShelfCase {
    const char *what;
    std::vector<ShelfFile> files;   // in dir/shelf
    std::vector<std::string> args;  // after catalog, run in dir
    std::string out;
    int status;
};

class DeviceCatalogShelf : public testing::TestWithParam<ShelfCase> {};

TEST_P(DeviceCatalogShelf, TellsWhatTheCopiesHold)
{
    const ShelfCase &c = GetParam();
    std::string dir = TempDir();
    std::filesystem::create_directories(dir + "/shelf");
    for (const ShelfFile &file : c.files)
        WriteFile(dir + "/shelf/" + file.name, AsString(file.bytes));
    std::vector<std::string> args = {"catalog"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    RunResult result = RunIn(dir, args);

    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Shelves, DeviceCatalogShelf,
    testing::Values(
        // a clean copy is not enough where another good copy of a part
        // differs (a burst whose sum came out right, or another version):
        // merge decides, here by the majority
        ShelfCase{"CleanCopiesThatDifferAreDecidedByMerge",
                  {{"a.tape", CopyOf("X", kGame, 0x1000)},
                   {"b.tape", CopyOf("X", kGame2, 0x1000)},
                   {"c.tape", CopyOf("X", kGame2, 0x1000, Bad({0x0000}))}},
                  {"shelf"},
                  "X, 600 bytes, autostart 0x1000, 3 copies in 3 images: rescuable, merge exit 3 "
                  "(evidence voted): shelf/a.tape, shelf/b.tape, shelf/c.tape\n"
                  "1 program: 0 clean, 1 rescuable, 0 lost\n",
                  3},
        ShelfCase{"TwoCleanCopiesThatDifferDecideNothing",
                  {{"a.tape", CopyOf("X", kGame, 0x1000)},
                   {"b.tape", CopyOf("X", kGame2, 0x1000)}},
                  {"shelf"},
                  "X, 600 bytes, autostart 0x1000, 2 copies in 2 images: lost: record 0200: good "
                  "copies differ: play this tape again (shelf/a.tape, shelf/b.tape)\n"
                  "1 program: 0 clean, 0 rescuable, 1 lost\n",
                  1},
        ShelfCase{"CleanCopiesOfOtherAutostartsDecideNothing",
                  {{"a.tape", CopyOf("X", kGame, 0x1000)},
                   {"b.tape", CopyOf("X", kGame, 0x2000)}},
                  {"shelf"},
                  "X, 600 bytes, autostart unknown, 2 copies in 2 images: lost: autostart: good "
                  "copies differ: play this tape again (shelf/a.tape, shelf/b.tape)\n"
                  "1 program: 0 clean, 0 rescuable, 1 lost\n",
                  1},
        ShelfCase{"GoodCopiesThatDifferDecideNothing",
                  {{"a.tape", CopyOf("X", kGame, 0x1000, Bad({0x0000}))},
                   {"b.tape", CopyOf("X", kGame2, 0x1000, Bad({0x0000}, 3))}},
                  {"shelf"},
                  "X, 600 bytes, autostart 0x1000, 2 copies in 2 images: lost: record 0000 bad "
                  "in every copy; record 0200: good copies differ: play this tape again "
                  "(shelf/a.tape, shelf/b.tape)\n"
                  "1 program: 0 clean, 0 rescuable, 1 lost\n",
                  1},
        ShelfCase{"AutostartBadInEveryCopy",
                  {{"a.tape", CopyOf("X", kGame, 0x1000, AutostartBad())},
                   {"b.tape", CopyOf("X", kGame, 0x1000, AutostartBad())}},
                  {"shelf"},
                  "X, 600 bytes, autostart unknown, 2 copies in 2 images: lost: autostart bad "
                  "in every copy: play this tape again (shelf/a.tape, shelf/b.tape)\n"
                  "1 program: 0 clean, 0 rescuable, 1 lost\n",
                  1},
        ShelfCase{"LengthBadInEveryCopy",
                  {{"a.tape", CopyOf("X", kGame, 0x1000, LengthBad())},
                   {"b.tape", CopyOf("X", kGame, 0x1000, LengthBad())}},
                  {"shelf"},
                  "X, length unknown, autostart 0x1000, 2 copies in 2 images: lost: length bad "
                  "in every copy: play this tape again (shelf/a.tape, shelf/b.tape)\n"
                  "1 program: 0 clean, 0 rescuable, 1 lost\n",
                  1},
        ShelfCase{"AStreamCutInItsNameIsAProgramOfNoName",
                  {{"a.tape", Cat({Zeros(72), Sync, AsBytes("GA")})}},
                  {"shelf"},
                  "(no name), length unknown, autostart unknown, 1 copy in 1 image: lost: no "
                  "copy's name came whole: play this tape again (shelf/a.tape)\n"
                  "1 program: 0 clean, 0 rescuable, 1 lost\n",
                  1},
        // an earlier, shorter version of GAME whose one good record GAME
        // holds too is a program of its own, not a damaged name of GAME;
        // GAME's clean copy is its first
        ShelfCase{"AShorterVersionIsAProgramOfItsOwn",
                  {{"a.tape", CopyOf("GAME", kGame, 0x1000)},
                   {"b.tape", CopyOf("GAME", kGame, 0x1000)},
                   {"c.tape", CopyOf("PART", Slice(kGame, 0, 300), 0x1000, Bad({0x0100}))}},
                  {"shelf"},
                  "GAME, 600 bytes, autostart 0x1000, 2 copies in 2 images: clean, shelf/a.tape "
                  "stream 1\n"
                  "PART, 300 bytes, autostart 0x1000, 1 copy in 1 image: lost: record 0100 bad in "
                  "every copy: play this tape again (shelf/c.tape)\n"
                  "2 programs: 1 clean, 0 rescuable, 1 lost\n",
                  1},
        // a copy whose length was hurt goes to the program whose good
        // records it holds, under another name: one file votes for each
        // name, and the tie names nothing
        ShelfCase{"CopiesUnderTwoNamesTie",
                  {{"a.tape", CopyOf("X", kGame, 0x1000, LengthBad())},
                   {"b.tape", CopyOf("Y", kGame, 0x1000, Bad({0x0000}))}},
                  {"shelf"},
                  "Y, 600 bytes, autostart unknown, 2 copies in 2 images: lost: the copies' "
                  "names differ: play this tape again (shelf/a.tape, shelf/b.tape)\n"
                  "1 program: 0 clean, 0 rescuable, 1 lost\n",
                  1},
        // every part good in both copies, no record at all: merge has
        // nothing to write, and nor has catalog
        ShelfCase{"AProgramOfNoDataIsNotWritten",
                  {{"a.tape", kNoData}, {"b.tape", kNoData}},
                  {"--write", "shelf", "shelf"},
                  "NONE, 0 bytes, autostart 0x1000, 2 copies in 2 images: lost: the program "
                  "holds no data: there is nothing to merge (shelf/a.tape, shelf/b.tape)\n"
                  "1 program: 0 clean, 0 rescuable, 1 lost\n",
                  1},
        ShelfCase{"ImagesNamedOneByOneInTheirOrder",
                  {{"a.tape", CopyOf("PIC", kPic, 0x2000, Bad({0x0100}))},
                   {"b.tape", CopyOf("PIC", kPic, 0x2000, Bad({0x0200}))},
                   {"c.tape", CopyOf("GAME", kGame, 0x1000)}},
                  {"shelf/b.tape", "shelf/a.tape"},
                  "PIC, 700 bytes, autostart 0x2000, 2 copies in 2 images: rescuable, merge "
                  "exit 3 (evidence sum): shelf/b.tape, shelf/a.tape\n"
                  "1 program: 0 clean, 1 rescuable, 0 lost\n",
                  3}),
    CaseName());

// A shelf the rescue simulator records: programs of 3 to 5 passes, each
// pass an image, damaged in the way damage says; where the damage hurts
// the same spots in every pass but one, that one is hurt too in every
// other program, so that some are lost. Each program's copies are the
// streams of its passes; a clean one's data is its clean copy's; the
// state of any other and what --write saves are what merge of its images
// gives; and where a pass is intact, a program written with 0 is the
// program itself.
struct SimulatedCase {
    const char *what;
    RescueDamage damage;
    uint64_t seed;
};

class DeviceCatalogSimulated : public testing::TestWithParam<SimulatedCase> {};

// PayloadOf: the data of the one stream of an image, as extract saves it.
std::string PayloadOf(const std::string &dir, const std::string &image)
{
    std::string out = TempDir();
    RunResult result = RunIn(dir, {"extract", image, out});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    Files files = FilesIn(out);
    return files.size() == 1 ? files.begin()->second : "";
}

// StreamsOf: the programs of the streams of an image.
std::vector<Program> StreamsOf(const Bytes &image)
{
    std::vector<Program> streams;
    Image_SplitBytes(image.data(), image.size(), [&](const ImagePart &part) {
        if (part.stream)
            streams.push_back(ProgramOf(part.events));
    });
    return streams;
}

// PassFile: the image of pass p of program n, as the shelf names it.
std::string PassFile(size_t n, size_t p)
{
    return "shelf/p" + std::to_string(n + 10) + "-" + std::to_string(p) + ".tape";
}

TEST_P(DeviceCatalogSimulated, EachProgramIsWhatMergeOfItsImagesMakesOfIt)
{
    RescueSettings settings;
    settings.seed = GetParam().seed;
    settings.programs = 12;
    settings.longest = 3000;
    settings.damage = GetParam().damage;
    std::string dir = TempDir();
    std::filesystem::create_directories(dir + "/shelf");
    std::filesystem::create_directories(dir + "/out");
    std::vector<RescueCase> programs;
    std::map<std::string, std::pair<size_t, size_t>> passOf;  // file: program, pass
    RescueStart(settings);
    for (size_t n = 0; n < settings.programs; n++) {
        programs.push_back(RescueNext(settings));
        for (size_t p = 0; p < programs[n].passes.size(); p++) {
            if (n % 2 == 1 && programs[n].passes[p] == programs[n].clean)
                programs[n].passes[p] = RescuePass(settings, programs[n]);
            WriteFile(dir + "/" + PassFile(n, p), AsString(programs[n].passes[p]));
            passOf[PassFile(n, p)] = {n, p};
        }
    }
    int status;

    nlohmann::json document =
        RunJson(QUORVANE_DEVICE_BIN, {"catalog", "--json", "--write", "out", "shelf"}, dir, &status);

    std::set<std::pair<std::string, size_t>> expected, copies;  // every stream of every pass
    for (const auto &[file, at] : passOf)
        for (size_t k = 1; k <= StreamsOf(programs[at.first].passes[at.second]).size(); k++)
            expected.insert({file, k});
    std::map<std::string, size_t> states;
    for (const nlohmann::json &entry : document["programs"]) {
        // its copies: streams of the passes of one program
        std::set<size_t> of;
        std::vector<std::string> files;
        for (const nlohmann::json &copy : entry["copies"]) {
            bool once = copies.insert({copy["file"].get<std::string>(), copy["stream"].get<size_t>()})
                            .second;
            EXPECT_TRUE(once) << copy;
            of.insert(passOf.at(copy["file"]).first);
            if (files.empty() || files.back() != copy["file"])
                files.push_back(copy["file"]);
        }
        ASSERT_EQ(of.size(), 1u) << entry.dump();
        const RescueCase &program = programs[*of.begin()];
        bool intact = std::find(program.passes.begin(), program.passes.end(), program.clean) !=
                      program.passes.end();
        std::string saved =
            entry["saved_as"].is_null() ? "" : ReadFile(dir + "/" + std::string(entry["saved_as"]));
        states[entry["state"]]++;
        if (entry["state"] == "clean") {
            const auto &[n, p] = passOf.at(entry["clean_copy"]["file"]);
            size_t stream = entry["clean_copy"]["stream"];
            Program copy = StreamsOf(programs[n].passes[p]).at(stream - 1);
            EXPECT_TRUE(copy.clean);
            EXPECT_EQ(saved, AsString(CleanPayloadOf(copy))) << entry.dump();
            if (intact) {
                EXPECT_EQ(saved, AsString(program.payload)) << entry.dump();
            }
            continue;
        }
        std::vector<std::string> merge = {"merge"};
        merge.insert(merge.end(), files.begin(), files.end());
        merge.insert(merge.end(), {"-o", "merged.tape", "--force"});
        RunResult merged = RunIn(dir, merge);
        EXPECT_EQ(entry["merge_status"], merged.status) << entry.dump() << merged.out;
        if (entry["state"] == "rescuable") {
            EXPECT_EQ(saved, PayloadOf(dir, "merged.tape")) << entry.dump();
            if (entry["merge_status"] == 0 && intact) {
                EXPECT_EQ(saved, AsString(program.payload)) << entry.dump();
            }
        }
    }
    EXPECT_EQ(copies, expected) << "every stream a copy of one program";
    EXPECT_GT(states["clean"], 0u);
    EXPECT_GT(states["lost"], 0u);
    EXPECT_GT(states["rescuable"] + (GetParam().damage != DAMAGE_INDEPENDENT), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DeviceCatalogSimulated,
    testing::Values(SimulatedCase{"Independent", DAMAGE_INDEPENDENT, 11},
                    SimulatedCase{"SameSpotAlike", DAMAGE_SAME_SPOT_ALIKE, 11},
                    SimulatedCase{"SameSpotUnlike", DAMAGE_SAME_SPOT_UNLIKE, 11}),
    CaseName());

} // namespace
