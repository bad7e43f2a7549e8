// Host copy of the message texts, for tests that run the console and boot logic.
#include "image/texts.h"

#define TEXT(name, str) extern "C" const char name[] = str;
#include "image/texts.def"
#undef TEXT
