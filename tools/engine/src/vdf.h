/* VDF files of the stand-in engine: a header line "ZVDF <a.b.c.d> <YYYY-MM-DD> <count>" and then
 * exactly count lines "name<TAB>pattern". */
#ifndef ZVCORE_VDF_H
#define ZVCORE_VDF_H

#include "zvcore_interface.h"

#include <stddef.h>
#include <stdint.h>

typedef struct ZvSignature {
    char *name;
    char *pattern;
} ZvSignature;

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
