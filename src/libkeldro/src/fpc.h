/* False-positive control: before a detection is reported, the vendor's service is asked over
 * HTTPS whether it is a known false positive. One process-wide client state (request data, proxy,
 * server settings, failure blackout) and one HTTP client per scanner instance. */
#ifndef KELDRO_FPC_H
#define KELDRO_FPC_H

#include "digest.h"
#include "frame.h"
#include "ktimer.h" /* the blackout follows the ktimer clock (ktimer_set_clock in tests) */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The replies the client reads are capped at this many bytes; a longer reply fails the request. */
#define KELDRO_FPC_REPLY_MAX 65536

typedef struct keldro_fpc_client keldro_fpc_client;

/* ---- process-wide ---- */

/* Starts the client (at the end of library initialisation): product id (not 0) and the engine's
 * engine and VDF versions. 0; 3 before initialisation; 22 for missing or empty data; 70022 when
 * already started; a mapped transfer-library failure. Logs its failure. */
KELDRO_HIDDEN unsigned int keldro_fpc_start(int32_t product_id, const KELDRO_VERSION *engine_version,
                                            const KELDRO_VERSION *vdf_version);
/* Stops the client (library uninitialisation); nothing when it does not run. Clients of
 * instances must have been destroyed. */
KELDRO_HIDDEN void keldro_fpc_stop(void);
KELDRO_HIDDEN bool keldro_fpc_running(void);

/* Engine reload: new product id and versions. 0, 22 for empty values, 70022 when not started. */
KELDRO_HIDDEN unsigned int keldro_fpc_engine_reloaded(int32_t product_id, const KELDRO_VERSION *engine_version,
                                                      const KELDRO_VERSION *vdf_version);

/* Global option PROXY: the resolved proxy URL (NULL or "" for a direct connection). Stored even
 * before the client starts; applied to every later request. 0, 7, or 1 for a scheme other than
 * http, https, socks4, socks4a, socks5 or socks5h. */
KELDRO_HIDDEN unsigned int keldro_fpc_set_proxy(const char *proxy);

/* Global options 4000 (blackout seconds), 4001 (blackout retries), 4003 (server URL, https only)
 * and 4004 (CA file): 0; 3 while the client does not run; 1 for a bad value; 21 for another id. */
KELDRO_HIDDEN unsigned int keldro_fpc_global_set(int id, const char *text);

/* A URL for a log line: a user and password in it are replaced with "***". */
KELDRO_HIDDEN void keldro_fpc_redact_url(const char *url, char *out, size_t capacity);

/* ---- per instance ---- */

/* A client for one scanner instance (used by its scanning thread only). 0; 3 when the client
 * does not run; 7; 12 when no HTTP handle can be made. Logs its failure. */
KELDRO_HIDDEN unsigned int keldro_fpc_client_create(keldro_fpc_client **out);
/* NULL is allowed. */
KELDRO_HIDDEN void keldro_fpc_client_destroy(keldro_fpc_client *client);
/* FPC_TIMEOUT: connection and transfer timeouts in seconds (0 = none). 0, or 45 for a negative
 * value (logs "[FPC]Cannot set FPC_TIMEOUT to %ld"). */
KELDRO_HIDDEN unsigned int keldro_fpc_client_set_timeout(keldro_fpc_client *client, int64_t seconds);

/* One detection to check. */
typedef struct {
    const char *object_name;  /* display name for the log */
    const char *file_name;    /* the scanned file for file targets; NULL for memory and hash targets */
    const char *malware_name; /* the engine's or the cloud's name of the detection */
    const char *checksum;     /* SHA-256, lower-case hex; NULL or "" to compute it */
    int64_t size;             /* object size (0 for hash targets) */
    const char *source;       /* "clq" when the cloud found it, else "engine" */
    /* Where an empty checksum is computed from (the scan's own file); without one the check is
     * skipped. file_name is only the name the request carries. */
    const keldro_file_reader *reader;
} keldro_fpc_detection;

/* Asks the service about a detection. True only when the service answered that it is a false
 * positive (the caller drops the detection); every failure keeps it. scan_timer (may be NULL)
 * shortens the request to the scan's time left. Failures count against the blackout. */
KELDRO_HIDDEN bool keldro_fpc_client_check(keldro_fpc_client *client, const ktimer *scan_timer,
                                           const keldro_fpc_detection *detection);

/* The last request's result code and error text (cleared by reading); text may be NULL. */
KELDRO_HIDDEN unsigned int keldro_fpc_client_last_error(keldro_fpc_client *client, char *text, size_t capacity);

/* ---- instance glue ---- */

/* Whether the instance has a client (FPC and FPC_TIMEOUT take effect only then). */
KELDRO_HIDDEN bool keldro_fpc_instance_present(const KELDRO_INSTANCE *instance);
/* Whether the instance's detections are checked before they are reported (client and FPC on). */
KELDRO_HIDDEN bool keldro_fpc_instance_checks(const KELDRO_INSTANCE *instance);
/* Instance creation: creates the client when the process client runs; a failure only logs
 * "FPC instance was not created". Release destroys it. */
KELDRO_HIDDEN void keldro_fpc_instance_create(KELDRO_INSTANCE *instance);
KELDRO_HIDDEN void keldro_fpc_instance_release(KELDRO_INSTANCE *instance);
/* keldro_fpc_client_check with the instance's client and scan timer; false without a client. */
KELDRO_HIDDEN bool keldro_fpc_check(KELDRO_INSTANCE *instance, const keldro_fpc_detection *detection);

#endif
