/* Build-information block, read by tools that inspect the library file. */
#include "frame.h"

#ifndef KELDRO_BUILD_HOST
#define KELDRO_BUILD_HOST "unknown"
#endif
#ifndef KELDRO_BUILD_DISTRIBUTION
#define KELDRO_BUILD_DISTRIBUTION "unknown"
#endif

/* No code refers to this array, so "used" keeps it in the object file, and its own section makes
   it easy to find. The adjacent literals join into one string, one KEY=value per line. */
__attribute__((section("__fib"), used)) static const char kBuildInformation[] =
    "<FIB_SHARED_LIBRARY>\n"
    "FNAME=libkeldro.so\n"
    "VERSION=4.15.28.547\n"
    "REVISIONTAG=\n"
    "DATE=" __DATE__ "\n"
    "TIME=" __TIME__ "\n"
    "HOST=" KELDRO_BUILD_HOST "\n"
    "PLATFORM=linux64\n"
    "DISTRIBUTION=" KELDRO_BUILD_DISTRIBUTION "\n"
    "SYSTEM=Linux\n"
    "PROCESSOR=x86_64\n"
    "LIBDEPS=\n"
    "</FIB_SHARED_LIBRARY>\n";
