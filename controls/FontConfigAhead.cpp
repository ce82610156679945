#include "controls/FontConfigAhead.h"

#include <clocale>
#include <cstdlib>
#include <fontconfig/fontconfig.h>

namespace {

// The variables through which a launcher hands the program its startup notice. Qt takes them out of the environment
// while it connects to the display, and the C library's removal of a variable is not safe against another thread
// looking variables up, which fontconfig does all through its reading.
bool launcherLeftANotice()
{
    return std::getenv("DESKTOP_STARTUP_ID") || std::getenv("XDG_ACTIVATION_TOKEN");
}

void readConfiguration()
{
    // Qt sets the program's locale meanwhile, and fontconfig reads the configuration's numbers by the locale's
    // decimal point: a change between its look at the point and its reading of a number would make it refuse the
    // file. The configuration writes its numbers with a point whatever the locale, so this thread reads in "C".
    const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const locale_t before = c ? uselocale(c) : locale_t(nullptr);
    FcInit();
    if (c) {
        uselocale(before);
        freelocale(c);
    }
}

} // namespace

FontConfigAhead::FontConfigAhead()
{
    if (!launcherLeftANotice())
        m_reader = std::thread(readConfiguration);
}

FontConfigAhead::~FontConfigAhead()
{
    wait();
}

void FontConfigAhead::wait()
{
    if (m_reader.joinable())
        m_reader.join();
}
