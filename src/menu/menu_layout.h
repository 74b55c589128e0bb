// menu_layout: the menu's screen: its choices and, under them, what the
// session holds, laid out in full or compact for the terminal's size.
#pragma once

// What the lines under the choices tell, as the choices left it.
struct MenuStatus {
    bool deviceOpen;           // a line of SerialDevice is open
    const char *receivedName;  // the name the last choice D received
    int receivedCode;          // its result code; -1 before any D
    const char *readPath;      // the file the last choice R read
    long readCount;            // the bytes it read; -1 before any R
    const char *keyComplaint;  // the complaint about an unknown key, or null
    const char *pathNote;      // which path a long -d or F path was resolved to, or null
};

// How DrawMenu laid the menu out.
enum MenuDrawn { MENU_FULL, MENU_COMPACT, MENU_TOO_SMALL };

// DrawMenu: the menu laid out for the terminal's size as it is now, from
// the top of a cleared screen, lines never wider than the screen and
// never more than it holds: the full layout when it fits with a line to
// spare, else the compact one; MENU_TOO_SMALL, with one line saying so
// and the size it needs, when neither fits.
MenuDrawn DrawMenu(const MenuStatus &status);
// ClearScreen: the screen cleared, the cursor at its top.
void ClearScreen();
