#include "controls/FontConfigAhead.h"

#include <fontconfig/fontconfig.h>

FontConfigAhead::FontConfigAhead() : m_reader([] { FcInit(); }) {}

FontConfigAhead::~FontConfigAhead()
{
    wait();
}

void FontConfigAhead::wait()
{
    if (m_reader.joinable())
        m_reader.join();
}
