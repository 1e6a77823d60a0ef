/* File-name match rules of an instance. */
#ifndef KELDRO_RULES_H
#define KELDRO_RULES_H

#include "frame.h"

typedef struct keldro_match_rules {
    int placeholder;
} keldro_match_rules;

static inline void keldro_rules_release(KELDRO_INSTANCE *instance)
{
    (void)instance;
}

#endif
