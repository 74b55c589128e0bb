// quorvane-menu: the menu program. Reads the options, starts curses and
// the console modes, then hands over to the app module.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include "app.h"
#include "common.h"
#include "menu_console.h"
#include "save.h"
#include "stop.h"
#include "utils.h"

// The answer to --help.
static const char help[] =
    "quorvane-menu moves programs between this PC and a retro computer's tape port\n"
    "over a serial line at 300 baud, from a full-screen menu: send the buffer as a\n"
    "tape stream, receive one into it, edit it in hexadecimal, read and write files.\n"
    "\n"
    "usage: quorvane-menu [OPTIONS] [filename]\n"
    "  -a hex     autostart address sent in the end record (default 0000)\n"
    "  -b         batch mode: a file that cannot be opened ends the program\n"
    "  -d dev     the serial device, opened at the start\n"
    "  -e ext     extension added to the names the buffer is written under (no dot)\n"
    "  -v         verbose messages for debugging purposes\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Each option is an argument of its own; with options, the last argument is a\n"
    "file name, which the menu does not use.\n"
    "\n"
    "Example: quorvane-menu -d /dev/ttyUSB0 -e bin x\n"
    "\n"
    "See quorvane-menu(1).\n";

// StopCurses: gives the console back as curses found it, whatever way the
// program ends.
static void StopCurses()
{
    if (!isendwin())
        endwin();
}

// StartCurses: curses on the normal screen rather than the alternate one,
// so that a message printed on the way out stays readable after curses
// has ended; the screen is cleared once, and later refreshes of the
// untouched standard screen draw nothing over the printed menu.
static void StartCurses()
{
    initscr();
    atexit(StopCurses);
    if (exit_ca_mode != nullptr)
        putp(exit_ca_mode);
    enter_ca_mode = nullptr;
    exit_ca_mode = nullptr;
    refresh();
    // Out at once: a report written on standard error before the next
    // flush of standard output would land on the alternate screen and go
    // with it, as the reason why -d's device cannot be opened did.
    fflush(stdout);
}

// SetMenuConsole: keys as typed, no echo, Return as CR, Ctrl-S and Ctrl-Q
// as keys; output lines end as on any console, so printed text starts each
// line at the left. Curses gives the console back as found when it ends.
static void SetMenuConsole()
{
    cbreak();
    noecho();
    nonl();
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        mode.c_oflag |= OPOST | ONLCR;
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    FlowControlOff();
    def_prog_mode();
}

// WriteCapability: a terminal string as it stands, async-signal-safe.
static void WriteCapability(const char *capability)
{
    if (capability == nullptr || capability == reinterpret_cast<const char *>(-1))
        return;
    [[maybe_unused]] ssize_t ignored = write(STDOUT_FILENO, capability, strlen(capability));
}

// RestoreConsoleOnSignal: the console as the program found it, from a
// signal handler, where endwin cannot be called: keypad and cursor back
// to normal, then the attributes echo_init saved.
static void RestoreConsoleOnSignal()
{
    WriteCapability(keypad_local);
    WriteCapability(cursor_normal);
    echo_restore();
}

// KeepAndRestoreOnSignal: on the way out through a stop signal, what the
// buffer holds unwritten is kept first (the stop's message then names the
// file), then the console is given back; a save that failed is told.
static void KeepAndRestoreOnSignal()
{
    KeepResult kept = app_keep_unwritten();
    int error = errno;
    RestoreConsoleOnSignal();
    if (kept != KEEP_FAILED)
        return;
    static const char failed[] = "The buffer's unwritten data could not be saved: ";
    const char *reason = strerror(error);
    WriteText(failed, sizeof failed - 1);
    WriteText(reason, strlen(reason));
    WriteText("\n", 1);
}

int main(int argc, char *argv[])
{
    // --help or --version alone: answered on the untouched console, and the end
    AnswerHelpOrVersion(argc, argv, "quorvane-menu", help);
    // One key per read: nothing typed ahead is hidden from the editor
    setvbuf(stdin, nullptr, _IONBF, 0);
    // The console as the user had it, for echo_on on the way out
    echo_init();
    // The options, before curses: a refused command line leaves its usage
    // on a screen that nothing clears or replaces
    app_init(argc, argv);
    // Curses, so that the standard screen exists
    StartCurses();
    // Keys as typed, no echo, Return as CR, no flow control
    SetMenuConsole();
    // The umask, read once, gives every new file its mode
    SaveReadUmask();
    // SIGINT, SIGTERM and SIGHUP keep what was never written and give back
    // the console and the line; SIGINT during C or D cancels only the transfer
    CatchStopSignals(KeepAndRestoreOnSignal);
    // A resize of the terminal lays the menu and the editor out again
    WatchResizes();
    // The menu, until Q or the end of input
    return app_main();
}
