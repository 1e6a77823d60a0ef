/* VDF files of the stand-in engine: a header line "ZVDF <a.b.c.d> <YYYY-MM-DD> <count>" and then
 * exactly count lines "name<TAB>pattern" or "name<TAB>pattern<TAB>options".
 * pattern: the bytes as written, or "hex:" and an even number of hexadecimal digits.
 * options, comma-separated: "heur=<1..3>" (found only from that heuristic level on, reported as a
 * suspicious heuristic detection), "flags=<1..32767>" (the detection's int16 flags), "removable",
 * "error=<1..62>" (test magic: the object fails with that engine result instead of a detection),
 * "slow=<1..600000>" (test magic: scanning the object takes that many milliseconds in small
 * steps, each followed by a periodic check). Lines with "error" or "slow" name no malware. */
#ifndef ZVCORE_VDF_H
#define ZVCORE_VDF_H

#include "zvcore_interface.h"

#include <stddef.h>
#include <stdint.h>

typedef struct ZvSignature {
    char *name;
    char *pattern;        /* as written */
    unsigned char *bytes; /* what is searched for */
    size_t length;
    uint32_t heuristicLevel; /* 0: always searched */
    int16_t flags;
    uint32_t removable;
    int32_t engineError;       /* test magic: non-zero */
    uint32_t slowMilliseconds; /* test magic: non-zero */
} ZvSignature;

/* A signature that stands for a test behaviour rather than a malware name. */
static inline int zv_signature_is_magic(const ZvSignature *signature)
{
    return signature->engineError != 0 || signature->slowMilliseconds != 0;
}

typedef struct ZvVdf {
    char *path;
    unsigned long version[4];
    ZV_DATE date;
    uint32_t count;           /* from the header */
    ZvSignature *signatures;  /* count entries when the body was read, else NULL */
} ZvVdf;

typedef enum ZvVdfStatus {
    ZV_VDF_OK = 0,
    ZV_VDF_MISSING,
    ZV_VDF_MALFORMED,
    ZV_VDF_IO_ERROR,
    ZV_VDF_NO_MEMORY
} ZvVdfStatus;

/* Reads path into vdf (which takes a copy of path); withBody 0 checks the header only. On failure
 * vdf is left empty. */
__attribute__((visibility("hidden"))) ZvVdfStatus zv_vdf_read(const char *path, int withBody, ZvVdf *vdf);
__attribute__((visibility("hidden"))) void zv_vdf_release(ZvVdf *vdf);

#endif
