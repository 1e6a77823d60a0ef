/* The scan of one target on an instance: its state, callbacks and reports. */
#ifndef KELDRO_SCAN_H
#define KELDRO_SCAN_H

#include "frame.h"
#include "target.h"
#include "zvcore_interface.h"

#include <apr_pools.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <sys/stat.h>

/* Callback ids 0 to 10, 101 and 102 in one table (see keldro_callback_index). */
enum { KELDRO_CALLBACK_SLOTS = 13 };

typedef struct keldro_callback_table {
    KELDRO_CALLBACK functions[KELDRO_CALLBACK_SLOTS];
} keldro_callback_table;


struct keldro_slot_table; /* dispatch.c */

/* Per instance; reset at the start of every scan. Only the atomics are touched by other threads
 * (KELDRO_send_signal, instance release); the rest belongs to the scanning thread. */
typedef struct keldro_scan_state {
    atomic_bool active; /* from the start of a scan export until its last report returned */
    atomic_bool abort_requested;
    atomic_bool engine_scanning;
    atomic_bool stop_delivering;
    atomic_bool in_callback;

    keldro_callback_table callbacks;
    int clq_answer; /* last answer of the cloud-scan callback */

    keldro_target_kind target_kind;
    /* The file target opened once by the scan (without following links; -1 when not open), and
     * what it was when opened, when the host set no file operations of its own. The cloud lookup
     * hashes and uploads it, and the false-positive check hashes it, through this descriptor. */
    int target_fd;
    struct stat target_identity;
    const char *target_name; /* the file target's name as the engine got it, during the scan */
    bool forced_delivery;
    bool incomplete;
    bool top_level_failure;
    bool object_started;
    bool tracking_failure;
    bool cloud_incomplete;
    bool detection_seen;
    bool stopped;          /* the library asked the engine to stop (abort, time-out, count) */
    unsigned int stop_code; /* 31, 32 or 30 once the library stopped the scan */
    uint32_t cloud_decision;
    uint32_t error_bits;
    uint64_t object_count;
    unsigned long temp_counter;
    int64_t last_progress; /* seconds since 1970 of the last progress report */
    bool names_lost_here;  /* the engine lost its malware names during this scan */
    apr_pool_t *pool;      /* cleared at the start of each scan */
    ZV_SCAN_REQUEST *request;
    const char *hex_target; /* hex text after "hex_enc://" for hex scans, else NULL */
    struct keldro_slot_table *slots;
    unsigned int top_level_code; /* result code of the failure of the object at level 0 */
} keldro_scan_state;

/* Condition bits of keldro_scan_check. */
enum {
    KELDRO_CHECK_ABORT = 0x1,
    KELDRO_CHECK_ABORT_CLOUD_WAIT = 0x2,
    KELDRO_CHECK_TIMEOUT = 0x4,
    KELDRO_CHECK_CLOUD_TIMEOUT = 0x8,
    KELDRO_CHECK_CLOUD_CONNECTION_TIMEOUT = 0x10,
    KELDRO_CHECK_CLOUD_TEMP_DISABLED = 0x20,
    KELDRO_CHECK_CLOUD_INCOMPLETE = 0x40,
    KELDRO_CHECK_CLOUD_CONNECTION = 0x80,
    KELDRO_CHECK_CLOUD_PROCESSING = 0x100,
    KELDRO_CHECK_CLOUD_AUTH = 0x200,
    KELDRO_CHECK_CLOUD_AUTH_RETRY = 0x400,
    KELDRO_CHECK_CLOUD_PERM_DISABLED = 0x800,
    KELDRO_CHECK_CLOUD_PROTOCOL = 0x1000,
    KELDRO_CHECK_CLOUD_CATEGORY = 0x2000,
    KELDRO_CHECK_CLOUD_QUOTA = 0x4000
};

/* Checks the given conditions in table order; true when one holds (the caller then stops). Each
 * holding condition logs, reports its code for the current object and sets its flags. extra_us
 * is added to the elapsed time of the timers. */
KELDRO_HIDDEN bool keldro_scan_check(KELDRO_INSTANCE *instance, unsigned int conditions, int64_t extra_us);

/* Whether the scan was told to stop: 31 after an abort signal, 32 once its time limit passed, else
 * 0. Only reads the abort flag and the timer, so it changes nothing and is safe from any thread. */
KELDRO_HIDDEN unsigned int keldro_scan_stop_code(KELDRO_INSTANCE *instance);

/* The scan was told to stop (code 31 or 32) while the library worked for the current object: the
 * stop is reported for it as the engine's own checks report it, the scan ends with that code and
 * nothing more is delivered for the object. */
KELDRO_HIDDEN void keldro_scan_end_stopped(KELDRO_INSTANCE *instance, unsigned int code);

/* SHA-256 (hex, capacity > 64) and size of the scanned file, read through what the scan holds: the
 * host's file operations when it set its own (they serve the host's descriptor for the scanned
 * name), else the descriptor the scan opened, still unchanged. 0; 34 when there is no such file or
 * it changed; 31 or 32 when the scan was told to stop meanwhile; a digest failure. Never opens the
 * name. */
KELDRO_HIDDEN unsigned int keldro_scan_target_digest(KELDRO_INSTANCE *instance, char *hex, size_t capacity,
                                                     int64_t *size);

/* Scan of one target in multibyte form (a path that does not convert to STCHAR is still scanned);
 * the body of KELDRO_scan and KELDRO_simple_scan. */
KELDRO_HIDDEN unsigned int keldro_scan_target(KELDRO_INSTANCE *instance, const char *target);

/* One scan export running on the calling thread (kept on the caller's stack). */
typedef struct keldro_scan_activity {
    KELDRO_INSTANCE *instance;
    struct keldro_scan_activity *outer;
} keldro_scan_activity;
/* Marks the instance as scanning from here until keldro_scan_leave: 68 when it already is. */
KELDRO_HIDDEN unsigned int keldro_scan_enter(KELDRO_INSTANCE *instance, keldro_scan_activity *activity);
/* The last touch of the instance by a scan export. */
KELDRO_HIDDEN void keldro_scan_leave(keldro_scan_activity *activity);
/* Whether the calling thread is inside a scan of the instance (so inside one of its callbacks). */
KELDRO_HIDDEN bool keldro_scan_running_here(const KELDRO_INSTANCE *instance);

/* Releases what the scan state holds (instance release; registered on the instance pool). */
KELDRO_HIDDEN void keldro_scan_release(KELDRO_INSTANCE *instance);

#endif
