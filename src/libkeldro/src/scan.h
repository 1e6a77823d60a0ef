/* The scan of one target on an instance: its state, callbacks and reports. */
#ifndef KELDRO_SCAN_H
#define KELDRO_SCAN_H

#include "frame.h"

#include <stdatomic.h>
#include <stdbool.h>

/* Flags of a scan that other threads read or set. */
typedef struct keldro_scan_state {
    atomic_bool abort_requested;
    atomic_bool engine_scanning;
    atomic_bool stop_delivering;
} keldro_scan_state;

#endif
