/* The engine's event callback during a scan: one object slot per recursion level, the decisions
 * about which objects are scanned, naming, and the reports built from the engine's results. */
#ifndef KELDRO_DISPATCH_H
#define KELDRO_DISPATCH_H

#include "frame.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The event callback body (context is the scanner instance). */
KELDRO_HIDDEN int keldro_dispatch_event(KELDRO_INSTANCE *instance, int event, void *record);

/* Scan start: releases the slots beyond the first and clears the first; 0 or 7. */
KELDRO_HIDDEN unsigned int keldro_slots_reset(KELDRO_INSTANCE *instance);
/* Frees every slot (instance release). */
KELDRO_HIDDEN void keldro_slots_free(KELDRO_INSTANCE *instance);

/* Sets the first slot's name (cloud hash scans, target reports); 0 or 7. */
KELDRO_HIDDEN unsigned int keldro_slots_set_first_name(KELDRO_INSTANCE *instance, const char *name);

/* The SHA-256 (64 lower-case hex digits) and size of the object at a level, when this scan already
 * computed it: true with hex (capacity > 64) and size filled. */
KELDRO_HIDDEN bool keldro_slot_digest(KELDRO_INSTANCE *instance, uint32_t level, char *hex, size_t capacity,
                                      int64_t *size);
/* Keeps a digest computed for the object at a level, so nothing of this scan computes it again. */
KELDRO_HIDDEN void keldro_slot_set_digest(KELDRO_INSTANCE *instance, uint32_t level, const char *hex, int64_t size);

/* The current object for reports not tied to an event: display name (may be NULL), file type and
 * reporting level. */
KELDRO_HIDDEN void keldro_current_object(KELDRO_INSTANCE *instance, const char **name, uint32_t *file_type,
                                         int32_t *level);

/* Delivers a file status with the given status for the current object; the delivery's answer. */
KELDRO_HIDDEN unsigned int keldro_report_current_status(KELDRO_INSTANCE *instance, int32_t status);

/* Delivers an error report for the current object; the delivery's answer. */
KELDRO_HIDDEN unsigned int keldro_report_current_error(KELDRO_INSTANCE *instance, int32_t error_class, int32_t source,
                                                       int32_t code);

/* Name of an object in reports and logs: hex-encoded again for hex targets. New string (free()),
 * NULL without memory. */
KELDRO_HIDDEN char *keldro_object_report_name(KELDRO_INSTANCE *instance, const char *name);

#endif
