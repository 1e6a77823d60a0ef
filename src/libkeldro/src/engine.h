/* Loaded engines: one copy of the engine core module from an engine directory, started with the
 * VDF files of a VDF directory, and what the library keeps about it. The engine list itself and
 * the instance binding live in lifecycle.c. */
#ifndef KELDRO_ENGINE_H
#define KELDRO_ENGINE_H

#include "frame.h"
#include "validate.h"
#include "zvcore_interface.h"

#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <time.h>

typedef struct keldro_engine {
    struct keldro_engine *next; /* engine list link, guarded by the list mutex */
    void *module;
    ZV_PROC proc;
    ZV_HANDLE handle;
    bool started;
    bool current;     /* guarded by the list mutex */
    size_t use_count; /* instances bound to it; guarded by the list mutex */

    char *engine_dir; /* absolute, ends with "/" */
    char *vdf_dir;    /* absolute, ends with "/" */
    char *unpacker_path;
    char version_text[64];
    KELDRO_VERSION version;
    uint32_t date;
    time_t date_seconds;

    char **vdf_paths;
    size_t vdf_count;
    char *last_vdf;
    char vdf_version_text[64];
    KELDRO_VERSION vdf_version;
    uint32_t vdf_date;
    time_t vdf_date_seconds;
    uint32_t signature_count;
    ZV_VDF_INFO vdf_info;

    char unpacker_version_text[64];
    KELDRO_VERSION unpacker_version;
    uint32_t unpacker_date;
    time_t unpacker_date_seconds;
    size_t container_count;

    char **extensions;
    size_t extension_count;
    ZV_BLACK_LIST black_list;
    ZV_FOPS_RECORD fops;
    char *names_file; /* set once the malware names were extracted */
    atomic_bool names_lost; /* the engine reported it cannot find its malware names (scan.c) */
} keldro_engine;


/* Library result code of an engine result (above 62: 50). */
KELDRO_HIDDEN unsigned int keldro_engine_result(int engine_result);

/* Loads and starts an engine from two absolute directories ending with "/". */
KELDRO_HIDDEN unsigned int keldro_engine_load(const char *engine_dir, const char *vdf_dir, bool quick_load,
                                              keldro_engine **out);
/* Stops and unloads a started engine and frees the record; 3 when it was not started. */
KELDRO_HIDDEN unsigned int keldro_engine_unload(keldro_engine *engine);

/* Engine instance of a scanner instance: command 8 and its configuration (context is handed back
 * with every event), or command 11. */
KELDRO_HIDDEN unsigned int keldro_engine_instance_create(KELDRO_INSTANCE *instance);
KELDRO_HIDDEN void keldro_engine_instance_destroy(keldro_engine *engine, ZV_INSTANCE *slot);

/* The event callback handed to every non-quick-load engine. */
KELDRO_HIDDEN int keldro_engine_event(int event, void *record, void *context);

/* Path of the engine's extracted malware-names file into out; false (and "") before the extraction. */
KELDRO_HIDDEN bool keldro_engine_names_file(const keldro_engine *engine, char *out, size_t capacity);

/* YYYYMMDD of a date, 0 when out of range; *seconds gets the local midnight of that day (0 when invalid). */
KELDRO_HIDDEN uint32_t keldro_engine_date(ZV_DATE date, time_t *seconds);

#endif
