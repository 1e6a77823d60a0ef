/* Lifecycle facts other parts of the library read about an instance. */
#ifndef KELDRO_LIFECYCLE_H
#define KELDRO_LIFECYCLE_H

#include "frame.h"

#include <stdbool.h>
#include <stdint.h>

/* 1 for the first instance the process created, counting on across uninitialisations. */
KELDRO_HIDDEN unsigned long keldro_instance_number(const KELDRO_INSTANCE *instance);

/* API version the application initialised the library with (valid while initialised). */
KELDRO_HIDDEN void keldro_api_version(uint32_t *major, uint32_t *minor);

/* The engine directory (required) and the VDF directory (the engine directory when empty or NULL)
 * as absolute real paths ending with "/"; relative paths are refused. */
KELDRO_HIDDEN unsigned int keldro_resolve_directories(const STCHAR *engine_text, const STCHAR *vdf_text,
                                                      char **engine_dir, char **vdf_dir);

/* Starts the platform layer for a call that works without initialisation, unless the host or the
 * library already runs it; *started tells whether keldro_platform_release must stop it again. */
KELDRO_HIDDEN unsigned int keldro_platform_acquire(bool *started);
KELDRO_HIDDEN void keldro_platform_release(bool started);

/* The wide form of a char start record for a _unix export: 0, 41 or 7. Its directories are new
 * strings, released with keldro_global_init_widened_free. */
KELDRO_HIDDEN unsigned int keldro_global_init_widen(const KELDRO_GLOBAL_INIT_UNIX *init, KELDRO_GLOBAL_INIT *wide);
KELDRO_HIDDEN void keldro_global_init_widened_free(KELDRO_GLOBAL_INIT *wide);

/* The library's temporary directory (empty when not initialised). */
KELDRO_HIDDEN const char *keldro_library_temp_dir(void);

/* The product identifier of the initialisation record; whether quick-load mode is on; whether any
 * engine is bound (by an instance or a running call). */
KELDRO_HIDDEN int32_t keldro_product_id(void);
KELDRO_HIDDEN bool keldro_quick_load(void);
KELDRO_HIDDEN bool keldro_engines_in_use(void);

#endif
