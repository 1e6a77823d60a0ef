/* The extension's only road to the engine library: plain C functions that fill the library's start
 * records, start and stop the engine and the cloud lookup, create scanner instances with one of two
 * fixed option sets, scan one path at a time and send the stop signal.
 *
 * Every function returns the library's result code unchanged (0 success). The shim's own lines go
 * to the log callback given at av_init (the program's logger), never to standard output: its steps
 * at information level, a line per scanned file at debug level only. av_init runs once before any
 * instance exists, av_deinit after every instance is released; the instance functions may run on
 * any thread, one call per instance at a time, except av_stop_scan, which may be sent while av_scan
 * runs on the instance. */
#ifndef AV_SHIM_H
#define AV_SHIM_H

#include "keldro.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The HTTP proxy the cloud lookup is routed through (the maker's antivirus proxy endpoint, port
 * 17236): the build setting AV_CLQ_PROXY_HOST, which the engine library's target hands to what links
 * it. Empty: a direct connection. */
#ifndef AV_SHIM_CLQ_PROXY_URL
#define AV_SHIM_CLQ_PROXY_URL ""
#endif

typedef struct av_instance_result {
    int32_t status;
    KELDRO_INSTANCE *instance; /* null when no instance was created */
} av_instance_result;

/* Starts the engine from the engine folder, then the cloud lookup from the cloud-file folder. 0, the
 * engine start's code (the cloud lookup is then not started) or the cloud start's code (the engine
 * then stays initialised). The log callback receives the shim's own lines and the library's
 * warnings and errors. */
int32_t av_init(const char *engine_folder, const char *clq_folder, const char *product_id,
                KELDRO_LOG_CALLBACK_UNIX log_callback);

/* Stops the cloud lookup (its result is only logged) and the engine; the engine's result (68 while
 * an instance exists). */
int32_t av_deinit(void);

/* Creates an instance with the real-time or the manual option set, logs four of its values (each
 * read with the size the library reports), stores user_data in it and registers scan_callback for
 * file status (0) and error reports (3). Usable only when status is 0 and instance is not null; a
 * refused option leaves the remaining ones at the library's defaults. */
av_instance_result av_create_instance(const char *user_data, KELDRO_CALLBACK scan_callback, bool realtime);

/* Unregisters the callback and destroys the instance. */
int32_t av_release_instance(KELDRO_INSTANCE *instance, KELDRO_CALLBACK scan_callback);

/* Scans one path; the reports reach the callback on this thread before it returns. */
int32_t av_scan(KELDRO_INSTANCE *instance, const char *path);

/* Scans one path with the cloud lookup: the library takes the cloud digest during the scan from the
 * file the scan reads (the instance's file operations) and shares it with the false-positive check;
 * the path is never opened here. The scan's result; a digest that cannot be taken only leaves the
 * cloud part out. */
int32_t av_clq_scan(KELDRO_INSTANCE *instance, const char *path);

/* Makes the instance read every object it scans (and the cloud digest of it) through fops. */
int32_t av_set_file_ops(KELDRO_INSTANCE *instance, const KELDRO_FOPS *fops, void *user_data);

/* Sends the abort signal: the scan running on the instance ends with 31. */
int32_t av_stop_scan(KELDRO_INSTANCE *instance);

/* A 4096-byte zero-filled buffer holding "/tmp" (null when memory runs out); the caller frees it. */
char *sys_temp_dir_get(void);

/* Clears the record (it owns nothing). */
void keldro_global_init_release(KELDRO_GLOBAL_INIT_UNIX *init);

/* Zeroes the record, then sets the defaults: a new temporary-directory text, mode 2, cache size
 * 5,242,880, persistence off, blackout 5 retries and 300 seconds. */
void keldro_clq_global_init_prepare(KELDRO_CLQ_GLOBAL_INIT_UNIX *init);

/* Frees the temporary-directory text and clears the record. */
void keldro_clq_global_init_release(KELDRO_CLQ_GLOBAL_INIT_UNIX *init);

#ifdef __cplusplus
}
#endif

#endif
