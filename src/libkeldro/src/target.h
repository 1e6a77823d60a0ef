/* Scan targets as text: their forms and parsing, report names of objects, and the clock of
 * progress reports. Kept apart from the scan state so that C++ tests can include it. */
#ifndef KELDRO_TARGET_H
#define KELDRO_TARGET_H

#include "frame.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef enum keldro_target_kind {
    KELDRO_TARGET_FILE = 0,
    KELDRO_TARGET_MEMORY = 1,
    KELDRO_TARGET_HEX = 2,
    KELDRO_TARGET_SHARED_MEMORY = 3,
    KELDRO_TARGET_CLOUD_HASHES = 4
} keldro_target_kind;

/* Parsed scan target (no engine, no I/O): kind and the parts of its text. */
typedef struct keldro_target {
    keldro_target_kind kind;
    uint64_t address; /* memory */
    uint64_t length;  /* memory */
    char *name;       /* memory: file name; shared memory: file name; file/hex: the path (malloc'd) */
    char *segment;    /* shared memory: segment name (malloc'd) */
    size_t hash_count;
    unsigned char (*hashes)[48]; /* cloud: 32-byte value + 16 zero bytes each (malloc'd) */
    char (*hash_texts)[65];
    char *display; /* cloud: text after the prefix (malloc'd) */
} keldro_target;

/* Classifies and parses a target text: 0 or the result code (1, 7, 19, 38, 41, 70, 98); logs as
 * the scan does. cloud_mode is the instance's cloud mode (0 refuses cloud hash lists with 98);
 * memory_allowed is option MEMORY_SCAN (off refuses "mem://" with 19). */
KELDRO_HIDDEN unsigned int keldro_target_parse(const char *text, int cloud_mode, bool memory_allowed,
                                               keldro_target *out);
KELDRO_HIDDEN void keldro_target_free(keldro_target *target);

/* Escapes a name that does not convert to STCHAR: bytes that do not form a valid multibyte
 * character and "\" itself become "\xNN" (two lower-case hex digits). Always succeeds unless out
 * of memory (NULL). */
KELDRO_HIDDEN char *keldro_escape_name(const char *text);
/* STCHAR copy of a name for a report: the plain conversion, else the escaped name's conversion. */
KELDRO_HIDDEN unsigned int keldro_report_name(const char *text, STCHAR **out);

/* Seconds since 1970 for progress reports; replaceable so tests need not wait. NULL restores the
 * system clock. */
typedef int64_t (*keldro_scan_clock_fn)(void);
KELDRO_HIDDEN void keldro_scan_set_clock(keldro_scan_clock_fn clock);
KELDRO_HIDDEN int64_t keldro_scan_now(void);

#endif
