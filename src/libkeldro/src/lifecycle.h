/* Lifecycle facts other parts of the library read about an instance. */
#ifndef KELDRO_LIFECYCLE_H
#define KELDRO_LIFECYCLE_H

#include "frame.h"

#include <stdint.h>

/* 1 for the first instance the process created, counting on across uninitialisations. */
KELDRO_HIDDEN unsigned long keldro_instance_number(const KELDRO_INSTANCE *instance);

/* API version the application initialised the library with (valid while initialised). */
KELDRO_HIDDEN void keldro_api_version(uint32_t *major, uint32_t *minor);

/* The library's temporary directory (empty when not initialised). */
KELDRO_HIDDEN const char *keldro_library_temp_dir(void);

#endif
