/*
 * Measures elapsed time against a timeout, using a process-wide clock that can be replaced.
 * Starting a timer records the current time, and the queries compare it with a fresh reading;
 * nothing fires by itself. Timers come from an APR pool and live as long as it does, so there is
 * no destroy call.
 */
#include "ktimer.h"

#include <apr_errno.h>
#include <apr_time.h>
#include <errno.h>
#include <stdatomic.h>

struct ktimer {
    int64_t start_us;
    int64_t timeout_us;
    bool stopped;
};

static _Atomic(ktimer_clock_fn) g_clock;

void ktimer_set_clock(ktimer_clock_fn clock)
{
    atomic_store(&g_clock, clock);
}

static int64_t now_us(void)
{
    ktimer_clock_fn clock = atomic_load(&g_clock);
    return clock != NULL ? clock() : (int64_t)apr_time_now();
}

int ktimer_create(apr_pool_t *pool, int64_t timeout_us, ktimer **out)
{
    if (pool == NULL || out == NULL || timeout_us < 0) {
        return EINVAL;
    }
    ktimer *timer = apr_pcalloc(pool, sizeof *timer);
    if (timer == NULL) {
        return ENOMEM;
    }
    timer->timeout_us = timeout_us;
    timer->stopped = true;
    *out = timer;
    return 0;
}

void ktimer_start(ktimer *timer)
{
    /* Starting a running timer again restarts the countdown from now. */
    timer->start_us = now_us();
    timer->stopped = false;
}

int ktimer_stop(ktimer *timer)
{
    if (timer->stopped) {
        return EINVAL;
    }
    timer->stopped = true;
    return 0;
}

void ktimer_set_timeout(ktimer *timer, int64_t timeout_us)
{
    timer->timeout_us = timeout_us < 0 ? 0 : timeout_us;
}

bool ktimer_expired(const ktimer *timer, int64_t extra_us)
{
    if (timer->stopped || timer->timeout_us == 0) {
        return false;
    }
    /* With a timeout of 5000000, 4000000 elapsed and extra_us 1000000, the timer counts as
       expired. */
    return now_us() - timer->start_us + extra_us >= timer->timeout_us;
}

int ktimer_start_time(const ktimer *timer, int64_t *out)
{
    if (timer->stopped) {
        return APR_EINIT;
    }
    *out = timer->start_us;
    return 0;
}

int64_t ktimer_remaining_seconds(const ktimer *timer)
{
    if (timer->stopped || timer->timeout_us == 0) {
        return -1;
    }
    int64_t left = timer->timeout_us - (now_us() - timer->start_us);
    /* Rounded down: 1500000 microseconds left give 1, and less than a second gives 0. */
    return left <= 0 ? 0 : left / 1000000;
}
