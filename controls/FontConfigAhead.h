// The system's font configuration, read on a worker thread while the program connects to the display.
//
// Before Qt draws its first letter it has fontconfig read the font configuration: thirty-odd XML files, the largest
// single cost of putting the window up (more than building all of our widgets). Reading it needs no display, so
// the program starts it first thing, on a thread of its own, and connects to the display meanwhile; Qt then finds
// the configuration read and only lists the fonts.
//
// Contract: construct before the application object; wait() (or the destructor) returns once the configuration is
// read and must come before anything asks Qt for a font, or both threads would read the whole configuration (which
// fontconfig allows, at twice the cost). A configuration that cannot be read is left to Qt, which reports it as
// it always did. The worker reads in the "C" locale of its own, whatever the program's locale becomes meanwhile. A
// start whose launcher left a startup notice in the environment (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN), which Qt
// takes out of the environment while the worker would be reading it, reads nothing ahead: Qt reads the
// configuration then, as it always did.
#pragma once

#include <thread>

class FontConfigAhead {
public:
    FontConfigAhead();
    ~FontConfigAhead();
    FontConfigAhead(const FontConfigAhead &) = delete;
    FontConfigAhead &operator=(const FontConfigAhead &) = delete;

    void wait();

private:
    std::thread m_reader;
};
