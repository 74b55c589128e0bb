// quorvane-menu: the menu program. Reads the options, starts the menu's
// console (menu_console), then hands over to the app module.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app.h"
#include "borrowed_rights.h"
#include "command_line.h"
#include "menu_console.h"
#include "save.h"
#include "stop.h"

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

// KeepAndRestoreOnSignal: on the way out through a stop signal, what the
// buffer holds unwritten is kept first (the stop's message then names the
// file), then the console is given back; a save that failed is told.
static void KeepAndRestoreOnSignal()
{
    KeepResult kept = app_keep_unwritten();
    int error = errno;
    ConsoleRestoreOnSignal();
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
    // Never with rights the user lacks (setuid or setgid): the end
    RefuseBorrowedRights();
    // --help or --version alone: answered on the untouched console, and the end
    AnswerHelpOrVersion(argc, argv, "quorvane-menu", help);
    // One key per read: nothing typed ahead is hidden from the editor
    setvbuf(stdin, nullptr, _IONBF, 0);
    // The console as the user had it, for the way out
    ConsoleSaveUsers();
    // The options, before curses: a refused command line leaves its usage
    // on a screen that nothing clears or replaces
    app_init(argc, argv);
    // Curses, so that the standard screen exists, and the menu's console
    // mode: keys as typed, no echo, Return as CR, no flow control
    ConsoleStartMenu();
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
