/* The scanner instance and the library context shared by the lifecycle, option, scan and cloud code. */
#ifndef KELDRO_INSTANCE_H
#define KELDRO_INSTANCE_H

#include "engine.h"
#include "frame.h"
#include "host.h"
#include "ktimer.h"
#include "names.h"
#include "options.h"
#include "rules.h"
#include "scan.h"

#include <apr_pools.h>
#include <stdbool.h>

struct KELDRO_INSTANCE {
    uint32_t flags; /* bit 0: second object name in prescan reports */
    apr_pool_t *pool;
    keldro_engine *engine; /* counted in engine->use_count */
    ZV_INSTANCE engine_instance;
    ktimer *scan_timer;
    keldro_scan_state scan;
    void *user_data;
    unsigned long number; /* 1 for the first instance of the process */
    keldro_options options;           /* options.c */
    keldro_detection_types detection; /* names.c: selected categories */
    keldro_match_rules rules;         /* rules.c: file-name rules */
    struct keldro_fpc_client *fpc;    /* fpc.c: false-positive control client, NULL without */
    struct keldro_cloud_instance *cloud; /* cloud_instance.c: NULL without a cloud context */
    /* Private folder below the temporary directory (option SCAN_TEMP) for the engine's and the
     * cloud lookup's temporary files; removed at release. */
    keldro_private_area temp_area;
    bool temp_area_ready;
    bool custom_fops; /* the host set its own file operations (KELDRO_set_fops) */
};

/* Path for a new temporary file named name in the instance's private folder (made on first use
 * below its temporary directory): 0 with the folder in dir_out and the path in path_out, else an
 * errno status. The file itself is created by whoever writes it, O_EXCL|O_NOFOLLOW. */
KELDRO_HIDDEN int keldro_instance_temp_path(KELDRO_INSTANCE *instance, const char *name, char *dir_out,
                                            size_t dir_capacity, char *path_out, size_t path_capacity);

/* Binds the current engine for a caller (use count + 1): 0, 67 without engines, 68 when the last
 * engine is not current. Every bind is returned with keldro_engine_unbind. */
KELDRO_HIDDEN unsigned int keldro_engine_bind(keldro_engine **out);
/* Returns a binding; an engine that is neither current nor used any more is unloaded. */
KELDRO_HIDDEN void keldro_engine_unbind(keldro_engine *engine);

#endif
