/* Callback registration, delivery of reports to the instance's callbacks, and the report builders
 * shared by the scan and the event dispatcher. Everything here runs in the scanning thread except
 * the registration exports' busy checks. */
#ifndef KELDRO_CALLBACKS_H
#define KELDRO_CALLBACKS_H

#include "frame.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Slot of a callback id in keldro_callback_table, or -1 for an id outside 0, 3..10, 101, 102
 * (ids 1 and 2 have no slot). */
KELDRO_HIDDEN int keldro_callback_index(int id);

/* Hands a report to callback id (record built here). Nothing is called while delivery is stopped
 * and not forced (0). 0, or 31 when the callback answered non-zero. Id 10 stores the answer in the
 * scan state and returns whether a function was called. */
KELDRO_HIDDEN unsigned int keldro_deliver(KELDRO_INSTANCE *instance, int id, void *report);

/* Error class of an error report. */
KELDRO_HIDDEN int keldro_error_class_engine(int engine_code);
KELDRO_HIDDEN int keldro_error_class_actions(uint32_t bits);
KELDRO_HIDDEN int keldro_error_class_notifications(uint32_t bits);

/* Builds and delivers an error report; name is the engine's (or caller's) char text, converted
 * (escaped when it does not convert). A report that cannot be built is not delivered (0). */
KELDRO_HIDDEN unsigned int keldro_report_error(KELDRO_INSTANCE *instance, const char *name, uint32_t file_type,
                                               int32_t level, int32_t error_class, int32_t source, int32_t code);

/* "%ld scan in progress%s%s%s" into a new string (free()); NULL without memory. */
KELDRO_HIDDEN char *keldro_progress_text(int64_t now, const char *message);
/* Rate-limited progress report (option KELDRO_SCAN_PROGRESS seconds; 0: none). */
KELDRO_HIDDEN void keldro_report_progress(KELDRO_INSTANCE *instance, const char *message);

/* The scan-details text line of a detection; returns buffer (always terminated). */
KELDRO_HIDDEN const char *keldro_scan_details_text(char *buffer, size_t capacity, int64_t detection_id,
                                                   int16_t detection_flags, int32_t removable, uint32_t object_errors,
                                                   uint32_t warnings, uint32_t information);

/* The alert URL: base followed by the malware name, letters and digits kept, " " as "+", every
 * other byte as "%XX". New string (free()), NULL without memory. */
KELDRO_HIDDEN char *keldro_alert_url(const char *base, const char *malware_name);

#endif
