#include "controls/FocusRefusal.h"

int FocusRefusal::s_depth = 0;
bool FocusRefusal::s_refused = false;

void FocusRefusal::refuse()
{
    if (s_depth > 0)
        s_refused = true;
}

bool FocusRefusal::refused()
{
    return s_refused;
}

FocusRefusal::UserAction::UserAction()
{
    if (s_depth++ == 0)
        s_refused = false;
}

FocusRefusal::UserAction::~UserAction()
{
    --s_depth;
}
