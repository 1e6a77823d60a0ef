/* Malware names, categories and the detection types an instance reports. */
#ifndef KELDRO_NAMES_H
#define KELDRO_NAMES_H

#include "frame.h"

typedef struct keldro_detection_types {
    int placeholder;
} keldro_detection_types;

/* Malware type detection of a new engine instance; 0 or a result code. */
static inline unsigned int keldro_detection_init(KELDRO_INSTANCE *instance)
{
    (void)instance;
    return KELDRO_S_OK;
}

static inline void keldro_detection_release(KELDRO_INSTANCE *instance)
{
    (void)instance;
}

#endif
