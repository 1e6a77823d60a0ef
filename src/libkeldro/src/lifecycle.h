/* Lifecycle facts other parts of the library read about an instance. */
#ifndef KELDRO_LIFECYCLE_H
#define KELDRO_LIFECYCLE_H

#include "frame.h"

/* 1 for the first instance the process created, counting on across uninitialisations. */
KELDRO_HIDDEN unsigned long keldro_instance_number(const KELDRO_INSTANCE *instance);

#endif
