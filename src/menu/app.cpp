#include "app.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <curses.h>

#include "binedit.h"
#include "common.h"
#include "fail.h"
#include "files.h"
#include "menu_console.h"
#include "menu_file_read.h"
#include "menu_layout.h"
#include "menu_options.h"
#include "progress.h"
#include "save.h"
#include "serial.h"
#include "serial_device.h"
#include "shown.h"
#include "signals.h"
#include "stop.h"
#include "tape.h"
#include "utils.h"
#include "uucp_lock.h"

typedef char filetype[260];

char *Buffer;
filetype Filename;
char SerialDevice[SERIAL_DEVICE_SIZE];
bool Batch_Mode;
bool Verbose_Flag;

static int SerialFd = -1;   // the line of -d or of the last choice F, or -1
// Lines shown once, under the next menu drawn: the complaint about an
// unknown key; the line that says which path a long -d or F path (Told)
// was resolved to.
static const char *KeyComplaint;
static const char *PathNote;
static char Told[SAID_SIZE];
// What the line's lock had to tell at the last open (a lock file passed
// over, none written), shown with the path note: said on standard error,
// it would be drawn over at once.
static std::string LockNotes;
static std::string Notes;  // the path note and the lock's, as shown

// What the status line tells of the last D and the last R.
static char ReceivedName[FILENAME_SIZE];  // the name the last choice D received
static int ReceivedCode = -1;             // its result code; -1 before any D
static filetype ReadPath;                 // the file the last choice R read
static long ReadCount = -1;               // the bytes it read; -1 before any R

// What the way out keeps. Unwritten: the buffer holds data no R or W has
// matched since (a stream D received, a byte E changed). Underway: the
// choice, D, E or R, whose buffer as it was stands in BufferBefore. Both
// are read by the stop signals' handler.
static volatile sig_atomic_t Unwritten;
static volatile sig_atomic_t Underway;
static char KeptName[FILENAME_SIZE];  // where the way out kept them
// quorvane-menu.save, or .save.1 to .save.999 while the name is taken
static const NewName KEEP_NAMES = {"quorvane-menu.save", ".", "", 1000};

void app_init(int argc, char *argv[])
{
    PathNote = ParseCmdLineOptions(argc, argv);
    UucpLock_NotesInto(&LockNotes);
}

void app_end()
{
    free(Buffer);
    Buffer = nullptr;
    ConsoleEchoOn();
}

// The buffer and the values as they were before the choice under way (D,
// E or R), to be put back when a record or a read does not end as it
// should, and for the way out to know what that choice changed.
static char BufferBefore[BUFFER_SIZE];
static uint16_u LengthBefore, AutostartBefore;

// ChoiceBegins: choice (D, E or R) is about to change the buffer.
static void ChoiceBegins(char choice)
{
    memcpy(BufferBefore, Buffer, BUFFER_SIZE);
    LengthBefore = Length;
    AutostartBefore = Autostart;
    Underway = choice;
}

// PutBufferBack: the buffer and the values as the choice found them.
static void PutBufferBack()
{
    memcpy(Buffer, BufferBefore, BUFFER_SIZE);
    Length = LengthBefore;
    Autostart = AutostartBefore;
}

KeepResult app_keep_unwritten()
{
    if (Buffer == nullptr)
        return KEPT_NOTHING;
    const char *buffer = Buffer;
    uint16_u length = Length;
    bool unwritten = Unwritten;
    if (Underway == 'D' || Underway == 'R') {  // one cut short is a cancelled one
        buffer = BufferBefore;
        length = LengthBefore;
    } else if (Underway == 'E') {
        unwritten = unwritten || memcmp(Buffer, BufferBefore, BUFFER_SIZE) != 0;
    }
    if (!unwritten)
        return KEPT_NOTHING;
    size_t from = Begin.w, size = length.w;
    if (size == 0 || from + size > BUFFER_SIZE) {
        from = 0;
        size = BUFFER_SIZE;
    }
    if (SaveAsNew(KEEP_NAMES, buffer + from, size, KeptName, sizeof KeptName) != SAVE_OK)
        return KEEP_FAILED;
    Unwritten = false;
    Underway = 0;
    return KEPT_SAVED;
}

// KeepUnwrittenOnTheWayOut: app_keep_unwritten on an end through exit (a
// fail-stop, the end of input), told on standard error once the console
// is back. No stop signal may cut the save short now.
static void KeepUnwrittenOnTheWayOut()
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    KeepResult kept = app_keep_unwritten();
    if (kept == KEPT_NOTHING)
        return;
    int error = errno;
    ConsoleEndCurses();
    if (kept == KEPT_SAVED)
        fprintf(stderr, "The buffer's unwritten data were saved to %s\n", KeptName);
    else
        fprintf(stderr, "The buffer's unwritten data could not be saved: %s\n", strerror(error));
}

// Quit: the end of the program as it stands, status 0.
[[noreturn]] static void Quit()
{
    app_end();
    exit(0);
}

// QuitKeepingUnwritten: the end of the program at the end of input, and
// at Q in batch use; what was never written is kept first, as on every
// way out but Q on a terminal.
[[noreturn]] static void QuitKeepingUnwritten()
{
    KeepUnwrittenOnTheWayOut();
    Quit();
}

// LineIsOpen: a transfer needs the line of choice F; says so when there is none.
static bool LineIsOpen()
{
    if (SerialFd != -1)
        return true;
    printf("\nNo serial device open: choose F first\n");
    return false;
}

// NameTheFile: choice A, the name for choices R and C; Ctrl-C keeps the
// name as it was.
static void NameTheFile()
{
    printf("Get filename\n\r");
    if (!GetString("\x1b[2J\nEnter filename: ", Filename))
        return;
    printf("Filename: %s\n", ShownPath(Filename).c_str());
    GetAnyKey();
}

// TakeField: a field of choice B keyed in after its label, from *value,
// which Return takes and any other key leaves as it was; false for
// Ctrl-C, which gives the whole choice up.
static bool TakeField(const char *label, uint16_t *value)
{
    printf("%s", label);
    char end;
    *value = UIGetAsciiWord(*value, &end);
    return end != CTRL_C;
}

// GetParams: choice B, begin, length and autostart keyed in hexadecimal;
// Ctrl-C in any of them leaves all three as they were.
static void GetParams()
{
    KeyWait wait;
    printf("Get Parameters\n");
    uint16_t begin = 0, length = 0;
    if (!TakeField("Begin: ", &begin) || !TakeField(" Length: ", &length))
        return;
    uint16_t autostart = begin;
    if (!TakeField(" Autostart: ", &autostart))
        return;
    Begin.w = begin;
    Length.w = length;
    Autostart.w = autostart;
    printf("\nBegin: %04X Length: %04X Autostart: %04X\n\n", Begin.w, Length.w, Autostart.w);
    GetAnyKey();
}

// Transfer: runs move, the send or the record, guarded, so that Ctrl-C or
// a lost line ends only the transfer; returns how it ended, with the
// status line taken off.
static SerialEnd Transfer(const std::function<void()> &move)
{
    SerialEnd end = SerialGuarded(move);
    Progress_End();
    return end;
}

// How the end of a transfer cut short is told: the word for a cancel,
// what the device holds then, and what stays as it was.
struct EndTexts {
    const char *cancelled;
    const char *held;
    const char *kept;
};
constexpr EndTexts SEND_END = {"Stopped", "the device holds an unfinished load; ", ""};
constexpr EndTexts RECEIVE_END = {"Cancelled", "", ", the buffer as it was"};

// TellTransferEnd: a transfer that did not end as it should, on one line:
// count, what had gone or come as its status line counted it, and what
// became of the line. A lost line is closed: the status line says "no
// device" until F.
static void TellTransferEnd(SerialEnd end, const char *count, const EndTexts &texts)
{
    if (end == SERIAL_CANCELLED) {
        printf("\n%s after %s: %sthe line stays open%s\n", texts.cancelled, count, texts.held,
               texts.kept);
    } else if (end == SERIAL_LOST) {
        SerialFd = -1;
        printf("\nLine lost after %s (%s): the device is closed%s\n", count, SerialLostReason(),
               texts.kept);
    }
}

// SendBuffer: the stream of the first Length bytes, and the wait for the
// line to drain, so the whole stream has left before the next key. Its
// first line shows once a Ctrl-C would cancel it.
static void SendBuffer()
{
    printf("\nPlay tape file\n");
    Tape_Write(Buffer, Filename, SerialFd);
    SerialDrain(SerialFd);
}

// PlayBuffer: the first Length bytes of the buffer as a stream, when a
// line is open and there is something to send.
static void PlayBuffer()
{
    if (!LineIsOpen())
        return;
    if (Length.w == 0) {
        printf("\nLength is 0000: nothing to send (set it with B or R)\n");
        return;
    }
    printf("\nFilename: %s Begin: %04X Length: %04X Autostart: %04X\n",
           ShownPath(Filename).c_str(), Begin.w, Length.w, Autostart.w);
    SerialEnd end = Transfer(SendBuffer);
    char count[96];
    Progress_SendCount(count, sizeof count);
    TellTransferEnd(end, count, SEND_END);
}

// WriteTape: choice C, the buffer played to the line.
static void WriteTape()
{
    PlayBuffer();
    GetAnyKey();
}

// SayReceived: the summary line of choice D on the terminal: where in the
// buffer the payload is, and the result when it is not Success.
static void SayReceived(uint8_t code)
{
    char outcome[96];
    if (code == TAPE_OK)
        snprintf(outcome, sizeof outcome, ", in the buffer from %04X", Begin.w);
    else
        snprintf(outcome, sizeof outcome, ": %s, in the buffer from %04X", Tape_Message(code),
                 Begin.w);
    Progress_ReceiveDone(outcome);
}

// ReceivedCount: the count of a record cut short, as its status line had
// it, and the stream bytes beside it: "25 of 397 bytes received (286
// stream bytes)".
static std::string ReceivedCount()
{
    char count[96], stream[48] = "";
    Progress_ReceiveCount(count, sizeof count);
    if (SerialMoved() > 0)
        snprintf(stream, sizeof stream, " (%zu stream byte%s)", SerialMoved(),
                 SerialMoved() == 1 ? "" : "s");
    return std::string(count) + stream;
}

// CaptureStream: one stream off the line into area, its name into name;
// returns its result code. Its first line shows once a Ctrl-C would
// cancel it.
static uint8_t CaptureStream(char *name, char *area)
{
    printf("\nPlay tape file\n");
    return Tape_Load(name, area, SerialFd);
}

// TakeCaptured: what a capture that ran to its end brought: its name and
// result for the status line, the payload's bytes (unwritten once any
// came), the ones dropped, and the autostart of a good end record. A
// payload past the buffer's end is no Success: its result is the one
// quorvane -r gives it.
static void TakeCaptured(const char *name, uint8_t code)
{
    if (code == TAPE_OK && !Tape_PayloadFits())
        code = TAPE_HEADER;
    if (Tape_BytesStored() > 0)
        Unwritten = true;
    memcpy(ReceivedName, name, sizeof ReceivedName);
    ReceivedCode = code;
    if (Tape_BytesDropped() > 0)
        printf("\n%zu bytes did not fit in the buffer from %04X and were dropped\n",
               Tape_BytesDropped(), Begin.w);
    uint16_t address;
    if (Tape_StreamAutostart(&address))
        Autostart.w = address;
    Tape_Error(code);
    SayReceived(code);
}

// ReadTape: choice D, records a stream into buffer + Begin; the payload
// stays in the buffer whatever the result, and the stream's autostart
// address becomes Autostart when its end record was good, so that C sends
// the program on with its entry address. A cancelled record, or one whose
// line was lost, leaves the buffer and the values as they were.
static void ReadTape(uint8_t *buffer)
{
    if (LineIsOpen()) {
        char *area = reinterpret_cast<char *>(buffer) + Begin.w;
        char name[FILENAME_SIZE] = "";
        uint8_t code = TAPE_OK;
        ChoiceBegins('D');
        SerialEnd end = Transfer([&] { code = CaptureStream(name, area); });
        if (end == SERIAL_DONE) {
            TakeCaptured(name, code);
        } else {
            PutBufferBack();
            TellTransferEnd(end, ReceivedCount().c_str(), RECEIVE_END);
        }
        Underway = 0;
    }
    GetAnyKey();
}

// EditBuffer: choice E; a byte changed makes the buffer unwritten.
static void EditBuffer()
{
    ChoiceBegins('E');
    binary_ed(reinterpret_cast<uint8_t *>(Buffer));
    if (memcmp(Buffer, BufferBefore, BUFFER_SIZE) != 0)
        Unwritten = true;
    Underway = 0;
}

// TellLockNotes: the lock's notes beside the path note, a line under the
// menu: "using … for …; ignoring /run/lock/LCK..ttyUSB0: …".
static void TellLockNotes()
{
    Notes = PathNote != nullptr ? PathNote : "";
    size_t start = 0;
    for (size_t end; (end = LockNotes.find('\n', start)) != std::string::npos; start = end + 1)
        Notes += (Notes.empty() ? "" : "; ") + LockNotes.substr(start, end - start);
    PathNote = Notes.c_str();
}

// OpenSerialDevice: the line of SerialDevice, the one opened before given
// back first. A device that cannot be used leaves none open and says so;
// the reports stay on the screen until a key.
static void OpenSerialDevice()
{
    if (SerialFd != -1)
        SerialClose(SerialFd);
    LockNotes.clear();
    SerialFd = SerialOpen(SerialDevice);
    if (SerialFd == -1 && SerialDevice[0] != '\0') {
        printf("\n%sNo serial device open\n", LockNotes.c_str());
        GetAnyKey();
    } else if (!LockNotes.empty()) {
        TellLockNotes();
    }
}

// ChooseSerialDevice: choice F. The path typed is never cut short: one
// that cannot be used is refused, saying why, with the line open before
// kept open; the path a long one resolved to is told under the menu.
// Ctrl-C keeps the line as it was.
static void ChooseSerialDevice()
{
    char typed[PATH_MAX];
    if (!GetString("Enter serial device: ", typed))
        return;
    if (!UseSerialDevice(typed, Told, sizeof Told)) {
        printf("\n%s\n", Told);
        GetAnyKey();
        return;
    }
    PathNote = Told[0] != '\0' ? Told : nullptr;
    OpenSerialDevice();
}

// ReadFileIntoBuffer: choice R, the named file into the buffer from
// offset 0. Its prompt for another name, when the file cannot be opened,
// is a line prompt as A's is; an empty answer there, or Ctrl-C, cancels
// the choice and keeps the name; so does Ctrl-C while the file's data are
// waited for, which leaves the buffer and Length as they were too.
static void ReadFileIntoBuffer()
{
    filetype named;
    memcpy(named, Filename, sizeof named);
    int fd = OpenInputFileOrCancel(Filename, GetStringInto);
    if (fd == -1) {
        memcpy(Filename, named, sizeof named);
        return;
    }
    ChoiceBegins('R');
    FileRead result = ReadWhole(fd);
    if (result.end == READ_CANCELLED) {
        PutBufferBack();
        Underway = 0;
        printf("\nRead of %s cancelled after %zu bytes: the buffer as it was\n",
               ShownPath(Filename).c_str(), result.count);
        memcpy(Filename, named, sizeof named);
        GetAnyKey();
        return;
    }
    Length.w = static_cast<uint16_t>(result.count);
    Unwritten = false;
    Underway = 0;
    TellWhatWasRead(result);
    ReadCount = static_cast<long>(result.count);
    memcpy(ReadPath, Filename, sizeof ReadPath);
}

// PartToWrite: Begin and Length name some bytes inside the buffer; says
// why not otherwise.
static bool PartToWrite()
{
    if (Length.w == 0) {
        printf("\nLength is 0000: nothing to write (set it with B, D or R)\n");
        return false;
    }
    if (Begin.w + static_cast<size_t>(Length.w) > BUFFER_SIZE) {
        printf("\nBegin %04X and Length %04X reach past the end of the buffer: nothing written\n",
               Begin.w, Length.w);
        return false;
    }
    return true;
}

// The answer to a question of choice W: no (and why has been said), yes,
// or Ctrl-C, which goes back to the menu at once.
enum class Answer { No, Yes, Back };

// OutputName: the name choice W writes: Filename, else the name the last
// choice D received made safe, else one typed now; then the -e extension.
static Answer OutputName(char *name, size_t size)
{
    if (Filename[0] != '\0')
        snprintf(name, size, "%s", Filename);
    else
        SafeFileName(ReceivedName, name, size);
    if (name[0] == '\0' && !GetStringInto("\nWrite to file: ", name, sizeof(filetype)))
        return Answer::Back;
    if (name[0] == '\0') {
        printf("No name given: nothing written\n");
        return Answer::No;
    }
    if (Extension[0] != '\0') {
        size_t used = strlen(name);
        snprintf(name + used, size - used, ".%s", Extension);
    }
    return Answer::Yes;
}

// MayReplace: a name that exists is replaced only after a yes.
static Answer MayReplace(const char *name)
{
    struct stat status;
    if (lstat(name, &status) != 0)
        return Answer::Yes;
    KeyWait wait;
    EscapedPath shown = ShownPath(name);
    printf("\nReplace %s? (y/n) ", shown.c_str());
    fflush(stdout);
    int key = GetKey();
    if (key == CTRL_C)
        return Answer::Back;
    bool yes = key == 'y' || key == 'Y';
    printf("%s\n", yes ? "y" : "n");
    if (!yes)
        printf("%s kept as it was: nothing written\n", shown.c_str());
    return yes ? Answer::Yes : Answer::No;
}

// SaveBufferPart: Length bytes from Buffer + Begin to name, all or nothing.
static void SaveBufferPart(const char *name)
{
    EscapedPath shown = ShownPath(name);
    switch (SaveFile(name, Buffer + Begin.w, Length.w)) {
    case SAVE_OK:
        printf("\nWrote %u bytes to %s\n", Length.w, shown.c_str());
        Unwritten = false;
        SaveForget();  // told here: a later stop has no need to name it
        break;
    case SAVE_CANNOT_CREATE:
        printf("\nCannot create a file beside %s: %s\nNothing written\n", shown.c_str(),
               strerror(errno));
        break;
    case SAVE_FAILED:
        printf("\n%s not written\n", shown.c_str());
        break;
    }
}

// WriteBufferToFile: choice W, the part of the buffer that D received or R read
// kept in a file; nothing in the session changes.
static void WriteBufferToFile()
{
    char name[sizeof(filetype) + 1 + sizeof Extension];
    Answer answer = PartToWrite() ? OutputName(name, sizeof name) : Answer::No;
    if (answer == Answer::Yes)
        answer = MayReplace(name);
    if (answer == Answer::Yes)
        SaveBufferPart(name);
    if (answer != Answer::Back)
        GetAnyKey();
}

static bool MenuCompact;  // the menu last drawn is the compact one

// Upper: key, a to z upper-cased.
static int Upper(int key)
{
    return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
}

// ChooseFromMenu: the menu, drawn again at every resize, until a key
// chooses; EOF at end of input. While the screen is too small for it,
// keys wait for a larger one, but for the end of input and Ctrl-C, which
// does at the menu what SIGINT does.
static int ChooseFromMenu()
{
    KeyWait wait;
    for (;;) {
        MenuDrawn drawn = DrawMenu({SerialFd != -1, ReceivedName, ReceivedCode, ReadPath,
                                    ReadCount, KeyComplaint, PathNote});
        KeyComplaint = PathNote = nullptr;  // each told once
        MenuCompact = drawn == MENU_COMPACT;
        bool shown = drawn != MENU_TOO_SMALL;
        int key = Upper(GetKeyOrResize());
        if (key == CTRL_C)
            raise(SIGINT);
        if (key == EOF || (shown && key != KEY_RESIZE))
            return key;
    }
}

// QuitAsked: choice Q. On a terminal, data the buffer holds unwritten are
// not lost to one key: Q asks once; W writes them, and the program ends
// once they are written; Q again quits without them; any other key goes
// back to the menu. In batch use (standard input no terminal) Q ends as
// the end of input does, the unwritten data kept.
static void QuitAsked()
{
    if (!isatty(STDIN_FILENO))
        QuitKeepingUnwritten();
    if (!Unwritten)
        Quit();
    int key;
    {
        KeyWait wait;
        printf("\nThe buffer holds data never written.\n"
               "W writes them, Q quits without them, any other key goes back. ");
        fflush(stdout);
        key = Upper(GetKey());
    }
    if (key == 'Q')
        Quit();
    if (key == EOF)
        QuitKeepingUnwritten();
    if (key == 'W') {
        WriteBufferToFile();
        if (!Unwritten)
            Quit();
    }
}

int app_main()
{
    Filename[0] = '\0';
    Begin.w = Length.w = 0;
    Buffer = static_cast<char *>(NoFailMalloc(BUFFER_SIZE));
    memset(Buffer, 0, BUFFER_SIZE);  // what the editor shows and Q keeps before any R or D
    atexit(KeepUnwrittenOnTheWayOut);  // a fail-stop keeps what was never written
    OpenSerialDevice();  // the device of -d, as if choice F had been answered with it
    for (;;) {
        int key = ChooseFromMenu();
        if (MenuCompact)
            ClearScreen();  // a choice's text on a clean screen, not under the menu
        switch (key) {
        case 'A': NameTheFile(); break;
        case 'B': GetParams(); break;
        case 'C': WriteTape(); break;
        case 'D': ReadTape(reinterpret_cast<uint8_t *>(Buffer)); break;
        case 'E': EditBuffer(); break;
        case 'F': ChooseSerialDevice(); break;
        case 'R': ReadFileIntoBuffer(); break;
        case 'W': WriteBufferToFile(); break;
        case 'Q': QuitAsked(); break;
        case EOF: QuitKeepingUnwritten();
        default: KeyComplaint = "Se fout de ma gueule";
        }
    }
}
