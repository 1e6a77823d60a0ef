/* The library's build-information block: plain text between FIB_SHARED_LIBRARY tags, one
 * "key=value" line each, in the ELF section "__fib" (where tools look for it). */
#ifndef CLQHASH_BUILD_INFO_H
#define CLQHASH_BUILD_INFO_H

#ifndef CLQHASH_BUILD_HOST
#define CLQHASH_BUILD_HOST "unknown"
#endif
#ifndef CLQHASH_BUILD_DISTRIBUTION
#define CLQHASH_BUILD_DISTRIBUTION "unknown"
#endif
#ifndef CLQHASH_REVISION
#define CLQHASH_REVISION ""
#endif

__attribute__((section("__fib"), used)) static const char clqhashBuildInformation[] =
    "<FIB_SHARED_LIBRARY>\n"
    "FNAME=libclqhash.so\n"
    "VERSION=1.0.0.9\n"
    "REVISIONTAG=" CLQHASH_REVISION "\n"
    "DATE=" __DATE__ "\n"
    "TIME=" __TIME__ "\n"
    "HOST=" CLQHASH_BUILD_HOST "\n"
    "PLATFORM=linux64\n"
    "DISTRIBUTION=" CLQHASH_BUILD_DISTRIBUTION "\n"
    "SYSTEM=Linux\n"
    "PROCESSOR=x86_64\n"
    "LIBDEPS=\n"
    "</FIB_SHARED_LIBRARY>\n";

#endif
