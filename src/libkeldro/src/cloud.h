/* The process-wide side of the cloud lookup: the loaded cloud-file library, its start and stop,
 * the persistent lookup cache, the failure blackout and the translation of the cloud-file
 * library's result codes. The per-instance side is cloud_instance.h. */
#ifndef KELDRO_CLOUD_H
#define KELDRO_CLOUD_H

#include "clqfile_interface.h"
#include "frame.h"
#include "ktimer.h"

#include <apr_pools.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

/* ---- result translation ---- */

/* The library result code for a cloud-file library code (0 or negative); 86 for anything unknown. */
KELDRO_HIDDEN unsigned int keldro_cloud_translate(int cloud_code);

/* ---- blackout guard ----
 * Counts consecutive failures; after the configured number the cloud is "down" for the configured
 * seconds, then one attempt per period is let through until one succeeds. Time comes from the
 * ktimer clock (ktimer_set_clock), so tests drive it without waiting. */
typedef struct keldro_blackout keldro_blackout;

/* Creates a guard in pool (its memory lives as long as the pool). lock: the caller's mutex that
 * guards it, or NULL for a lock of its own. 22 without a pool or out, 70022 when *out is already
 * set, 12 without memory. Defaults: 0 retries (never down), 1 second. */
KELDRO_HIDDEN int keldro_blackout_create(pthread_mutex_t *lock, apr_pool_t *pool, keldro_blackout **out);
/* Releases the guard's own lock (not the pool memory). NULL is ignored. */
KELDRO_HIDDEN void keldro_blackout_destroy(keldro_blackout *guard);
/* 0, or 22 outside 0..32767 (retries) or 1..86400 (seconds). Also resets the count. */
KELDRO_HIDDEN int keldro_blackout_set_retries(keldro_blackout *guard, int32_t retries);
KELDRO_HIDDEN int keldro_blackout_set_seconds(keldro_blackout *guard, int32_t seconds);
KELDRO_HIDDEN int32_t keldro_blackout_retries(keldro_blackout *guard);
KELDRO_HIDDEN int32_t keldro_blackout_seconds(keldro_blackout *guard);
/* Records one lookup; true when this failure marked the cloud down. */
KELDRO_HIDDEN bool keldro_blackout_register(keldro_blackout *guard, bool success);
/* True while the cloud is down. reconnect (may be NULL) tells whether this call let one attempt
 * through (then the answer is false); seconds_left (may be NULL) gets the rest of the period. */
KELDRO_HIDDEN bool keldro_blackout_check(keldro_blackout *guard, bool *reconnect, int64_t *seconds_left);

/* ---- override file ----
 * "testutils" beside the cloud-file library: a signed file whose lines name environment variables
 * that replace the service address (SA) and the upload limit in KiB/s (SB). */
#define KELDRO_CLOUD_OVERRIDE_LINE 1026
typedef struct keldro_cloud_override {
    char sa[KELDRO_CLOUD_OVERRIDE_LINE]; /* variable names; "" when not given */
    char sb[KELDRO_CLOUD_OVERRIDE_LINE];
} keldro_cloud_override;

/* Reads path into out (always emptied first). 0 when read or absent (nothing set), 20022 when the
 * file is not a regular file, fails the signature check or is malformed (out stays empty). */
KELDRO_HIDDEN int keldro_cloud_override_read(const char *path, keldro_cloud_override *out);
/* The environment value that key ("SA" or "SB") names, or NULL. */
KELDRO_HIDDEN const char *keldro_cloud_override_value(const keldro_cloud_override *table, const char *key);

/* ---- the running cloud lookup ---- */

/* Whether the cloud lookup is started (KELDRO_CLQ_initialize succeeded and no stop since). */
KELDRO_HIDDEN bool keldro_cloud_running(void);
/* The start mode (1 check only, 2 full; 0 when not started). */
KELDRO_HIDDEN int keldro_cloud_mode(void);
/* The configured maximum cache size as given at start (0 disables each context's file cache). */
KELDRO_HIDDEN int64_t keldro_cloud_max_cache_size(void);
/* The cloud guard (NULL when not started). */
KELDRO_HIDDEN keldro_blackout *keldro_cloud_blackout(void);
/* The cloud mutex: guards the upload table and the guard. */
KELDRO_HIDDEN pthread_mutex_t *keldro_cloud_mutex(void);
/* The bound functions of the loaded cloud-file library (NULL when not loaded). */
KELDRO_HIDDEN const CLQ_FUNCTIONS *keldro_cloud_functions(void);
/* The cloud-file library's text of a cloud code ("" when not loaded). */
KELDRO_HIDDEN const char *keldro_cloud_strerror(int cloud_code);

/* Global option PROXY while the cloud lookup runs: applies text (NULL or "" for a direct
 * connection; an https proxy is passed on as https). 96 when not running, else the translated code. */
KELDRO_HIDDEN unsigned int keldro_cloud_set_proxy(const char *text);
/* Global option 415 while the cloud lookup runs: 96 when not running, else the translated code. */
KELDRO_HIDDEN unsigned int keldro_cloud_set_batch_service(bool enabled);

/* After KELDRO_reload_engine_ex: hands the product identifier of the new engine's record to the
 * cloud-file library. 96 when not running, else the translated code. */
KELDRO_HIDDEN unsigned int keldro_cloud_engine_reloaded(int32_t product_id);

/* Engine reload: the remembered start settings, to start again after the library restarts.
 * keldro_cloud_save gives NULL when the cloud lookup does not run; keldro_cloud_restart starts it
 * with them and frees them (NULL: 0, nothing done). */
typedef struct keldro_cloud_saved keldro_cloud_saved;
KELDRO_HIDDEN keldro_cloud_saved *keldro_cloud_save(void);
KELDRO_HIDDEN unsigned int keldro_cloud_restart(keldro_cloud_saved *saved);
KELDRO_HIDDEN void keldro_cloud_saved_free(keldro_cloud_saved *saved);

#endif
