#include "version/version.h"

// The build states the version; a compile without it says "unknown".
#ifndef TAVLOK_VERSION
#define TAVLOK_VERSION "unknown"
#endif

const char kTavlokVersion[] = TAVLOK_VERSION;
