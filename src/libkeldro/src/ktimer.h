/* Countdown timers in microseconds (scan time-outs). A timer is created stopped; timeout 0
 * never expires. */
#ifndef KELDRO_KTIMER_H
#define KELDRO_KTIMER_H

#include "frame.h"

#include <apr_pools.h>
#include <stdbool.h>
#include <stdint.h>

typedef struct ktimer ktimer;

/* The time source, microseconds; replaceable so callers' tests need not wait. NULL restores
 * the runtime's clock. */
typedef int64_t (*ktimer_clock_fn)(void);
KELDRO_HIDDEN void ktimer_set_clock(ktimer_clock_fn clock);

KELDRO_HIDDEN int ktimer_create(apr_pool_t *pool, int64_t timeout_us, ktimer **out);
KELDRO_HIDDEN void ktimer_start(ktimer *timer);
/* 22 when already stopped. */
KELDRO_HIDDEN int ktimer_stop(ktimer *timer);
KELDRO_HIDDEN void ktimer_set_timeout(ktimer *timer, int64_t timeout_us);
/* False while stopped or without a timeout; else whether elapsed + extra_us reaches the timeout. */
KELDRO_HIDDEN bool ktimer_expired(const ktimer *timer, int64_t extra_us);
/* APR_EINIT (70022) for a stopped timer. */
KELDRO_HIDDEN int ktimer_start_time(const ktimer *timer, int64_t *out);
/* Whole seconds left before the timer expires (0 when expired, -1 without a timeout or stopped). */
KELDRO_HIDDEN int64_t ktimer_remaining_seconds(const ktimer *timer);

#endif
