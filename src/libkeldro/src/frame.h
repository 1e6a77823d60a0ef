/* What every export shares: the initialised flag, the log sink, the call log lines and the
 * char <-> STCHAR conversions of the _unix forms. Internal: nothing here is exported. */
#ifndef KELDRO_FRAME_H
#define KELDRO_FRAME_H

#include "keldro.h"

#include <stdarg.h>
#include <stdbool.h>

#define KELDRO_HIDDEN __attribute__((visibility("hidden")))

/* "Invalid error code" for 0 and every code without a text of its own. */
KELDRO_HIDDEN const char *keldro_error_text(unsigned int code);

/* Set by library initialisation and cleared by uninitialisation. */
KELDRO_HIDDEN bool keldro_is_initialized(void);
KELDRO_HIDDEN void keldro_set_initialized(bool initialized);

/* Log sink. keldro_log formats nothing unless the sink would deliver the level. */
KELDRO_HIDDEN bool keldro_log_wants(int level);
KELDRO_HIDDEN void keldro_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
KELDRO_HIDDEN void keldro_vlog(int level, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
/* Bridges for the cloud-file library's log and server messages. */
KELDRO_HIDDEN void keldro_clq_log_bridge(int level, const char *text, void *user_data);
KELDRO_HIDDEN int keldro_clq_server_message_bridge(int level, const char *text, void *user_data);

/* Call log lines: "%s was called" / "%s was successful" (debug) and
 * "%s failed with error code '%d': %s" (error). keldro_call_end returns code. */
KELDRO_HIDDEN void keldro_call_begin(const char *export_name);
KELDRO_HIDDEN unsigned int keldro_call_end(const char *export_name, unsigned int code);

/* Multibyte -> new STCHAR string for a _unix form: NULL stays NULL (0); 41 on a bad text, 7
 * without memory. Release with free(). */
KELDRO_HIDDEN unsigned int keldro_mbs_to_wcs(const char *text, STCHAR **out);
/* STCHAR -> new multibyte string: NULL stays NULL (0); 41 on a bad text, 7 without memory. */
KELDRO_HIDDEN unsigned int keldro_wcs_to_mbs(const STCHAR *text, char **out);

#endif
