// The version of the suite, as tavlok-check and tavlok-batch print it for --version.
#ifndef TAVLOK_VERSION_VERSION_H
#define TAVLOK_VERSION_VERSION_H

// The programs' version, as --version prints it; "unknown" where the build gave none.
extern const char kTavlokVersion[];

#endif
