/* The stand-in engine's handles, shared by the command entry (zvcore.c) and the scan (scan.c). */
#ifndef ZVCORE_CORE_H
#define ZVCORE_CORE_H

#include "matcher.h"
#include "vdf.h"
#include "zvcore_interface.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#define ZV_HIDDEN __attribute__((visibility("hidden")))

struct ZV_ENGINE {
    uint32_t magic;
    pthread_mutex_t lock; /* guards the settings below and instanceCount */
    char *engineDirectory;
    char *vdfDirectory;
    char *setFileName;
    int quickLoad;
    ZvVdf *vdfs;
    ZV_VDF_PATH *vdfPaths;
    uint32_t vdfCount;
    ZvMatcher *matcher; /* over every signature loaded; written at start, then only read */
    ZV_EVENT_CALLBACK callback;
    int keepNames;
    size_t instanceCount;
};

/* Instance settings with a plain number value. */
typedef enum { VALUE_I32, VALUE_I64, VALUE_U32 } ValueType;
typedef struct ZvSettingSpec {
    uint32_t id;
    ValueType type;
    int64_t min;
    int64_t max;
    int64_t initial;
} ZvSettingSpec;
ZV_HIDDEN extern const ZvSettingSpec zv_setting_specs[];
enum { ZV_SETTING_COUNT = 19 };

/* One instance is used by one thread at a time (the library runs one scan per instance). */
struct ZV_ENGINE_INSTANCE {
    uint32_t magic;
    struct ZV_ENGINE *engine;
    int64_t values[ZV_SETTING_COUNT];
    void *context;
    ZV_FOPS_RECORD fops;
    unsigned char *buffer; /* the scan's read buffer, made on first use */
    size_t bufferSize;
};

ZV_HIDDEN extern const ZV_FILE_OPS zv_default_file_ops;

/* The instance's value of a number setting (its initial value until set). */
ZV_HIDDEN int64_t zv_instance_setting(const struct ZV_ENGINE_INSTANCE *instance, uint32_t id);

/* ZV_CMD_SCAN. */
ZV_HIDDEN int zv_scan(struct ZV_ENGINE_INSTANCE *instance, const ZV_SCAN_REQUEST *request);

#endif
