/* Cloud lookups of one scanner instance: its cloud context, options, the lookup of one object or
 * of a hash list, the answers, uploads and the process-wide table of running uploads. */
#ifndef KELDRO_CLOUD_INSTANCE_H
#define KELDRO_CLOUD_INSTANCE_H

#include "frame.h"
#include "target.h"
#include "zvcore_interface.h"

#include <stdbool.h>
#include <stdint.h>

/* The instance's cloud part (KELDRO_INSTANCE.cloud; NULL when the instance has none). */
struct keldro_cloud_instance;

/* Creates the cloud part when the cloud lookup runs in mode 1 or 2 (0 and nothing done
 * otherwise). A result code on failure, with nothing left behind. */
KELDRO_HIDDEN unsigned int keldro_cloud_instance_create(KELDRO_INSTANCE *instance);
/* Releases the cloud part (none: nothing done). */
KELDRO_HIDDEN void keldro_cloud_instance_release(KELDRO_INSTANCE *instance);

/* The instance's cloud mode: 0 none, 1 check only, 2 full, 3 auto. */
KELDRO_HIDDEN int keldro_cloud_instance_mode(const KELDRO_INSTANCE *instance);
/* Whether the cloud lookup was switched off for good on this instance (authentication or
 * protocol failure). */
KELDRO_HIDDEN bool keldro_cloud_instance_disabled(const KELDRO_INSTANCE *instance);
/* Switches the cloud lookup off for good on this instance (mode 0). */
KELDRO_HIDDEN void keldro_cloud_instance_disable(KELDRO_INSTANCE *instance);

/* Applies an instance option to the cloud part after the option code validated and stored it:
 * ids 11 (text: the new temporary directory), 38, 39 (number: seconds), 40, 41, 409, 410, 44,
 * 47, 48, 52, 53 (text: the word), 49 to 51 (text), 408 (number: the mode). 0, 96 when the
 * cloud lookup does not run or the instance has no cloud part, 45 for a word outside the list or
 * a temporary directory the library refuses, or a translated cloud code. */
KELDRO_HIDDEN unsigned int keldro_cloud_instance_set(KELDRO_INSTANCE *instance, int id, const char *text,
                                                    int64_t number);
/* Reads ids 47, 48, 52, 53 (words) and 49 to 51 (extension lists) from the cloud-file library
 * into a new malloc'd text. 0, 96 without a cloud part, 7 without memory, or a translated code. */
KELDRO_HIDDEN unsigned int keldro_cloud_instance_get(KELDRO_INSTANCE *instance, int id, char **out);

/* The cloud availability for the current object: false while the failure blackout holds. */
KELDRO_HIDDEN bool keldro_cloud_available(KELDRO_INSTANCE *instance);
/* Whether the cloud scan-data timer of the current lookup ran out (extra_us added). */
KELDRO_HIDDEN bool keldro_cloud_timer_expired(KELDRO_INSTANCE *instance, int64_t extra_us);
/* Registers the result of one lookup with the blackout guard (0 success). */
KELDRO_HIDDEN void keldro_cloud_register_result(unsigned int code);

/* Event 12: whether the current object is a cloud candidate; sets the scan's decision bits. */
KELDRO_HIDDEN int keldro_cloud_decision(KELDRO_INSTANCE *instance, const ZV_CLOUD_DECISION_EVENT *record);
/* Event 13: the cloud file check of the current object. Answers 0. */
KELDRO_HIDDEN int keldro_cloud_file_check(KELDRO_INSTANCE *instance, const ZV_CLOUD_CHECK_EVENT *record);
/* The "clqhash://" scan of a parsed hash list (scan timer already started). The scan's result:
 * 0 or the code of the condition that stopped it. */
KELDRO_HIDDEN unsigned int keldro_cloud_scan_hashes(KELDRO_INSTANCE *instance, const keldro_target *target);

/* Whether an object's risk rating keeps it from the lookup, after a filter let it through: with the
 * PE filter an object without a risk level always is; otherwise the check risk value decides when
 * it is set, else the check risk level. -1 means not set for every number. */
KELDRO_HIDDEN bool keldro_cloud_filtered_by_rating(bool pe_filter, int32_t value, int32_t level, int32_t check_value,
                                                   int32_t check_level);

/* The process-wide table of running uploads, keyed by SHA-256. Start: a new entry (0, *waited
 * false; the caller must finish it), or, when the hash is already being uploaded, a wait for that
 * upload (*waited true). Wait: waits while the hash is being uploaded (*waited tells whether there
 * was an upload). Waits go in one-second steps; stop (may be NULL) is asked after each step and a
 * true answer ends the wait with 31. Start gives 12 without memory. Finish wakes every waiter and
 * drops the uploader's reference; false (logged) when the hash has no entry. */
KELDRO_HIDDEN unsigned int keldro_upload_start(const uint8_t sha256[32], bool *waited, bool (*stop)(void *),
                                               void *argument);
KELDRO_HIDDEN unsigned int keldro_upload_wait(const uint8_t sha256[32], bool (*stop)(void *), void *argument,
                                              bool *waited);
KELDRO_HIDDEN bool keldro_upload_finish(const uint8_t sha256[32]);
/* Holders of a hash's entry (uploader and waiters), -1 without one. For diagnostics and tests. */
KELDRO_HIDDEN int keldro_upload_references(const uint8_t sha256[32]);

#endif
