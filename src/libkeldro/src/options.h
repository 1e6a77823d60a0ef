/* Instance options: the values KELDRO_set stores and KELDRO_get reads back. */
#ifndef KELDRO_OPTIONS_H
#define KELDRO_OPTIONS_H

#include "frame.h"

typedef struct keldro_options {
    int placeholder;
} keldro_options;

/* Sets the defaults of a new instance (before its engine instance exists); 0 or a result code. */
static inline unsigned int keldro_options_init(KELDRO_INSTANCE *instance)
{
    (void)instance;
    return KELDRO_S_OK;
}

/* Releases what the options of an instance hold. */
static inline void keldro_options_release(KELDRO_INSTANCE *instance)
{
    (void)instance;
}

#endif
