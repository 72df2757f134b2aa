// A Linux client sends nothing to bring the lock keys into step.
#include "Telmir/RFB/RFBKeyboard.h"

bool RFBKeyboard::KeyboardSync()
{
    return true;
}
