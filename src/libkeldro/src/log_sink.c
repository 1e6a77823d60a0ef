#include "frame.h"

#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

/* The sink is several values that must be seen together. Each is an atomic and a sequence
 * counter (odd while a writer is inside) lets a reader detect and retry a torn read, so threads
 * logging while the host swaps the sink never mix one sink's callback with another's user data.
 * Deliveries are counted per generation (the parity of sequence / 2); an install waits until the
 * previous generation's deliveries have returned, so once it returns the old callback is not
 * running and will not be called again, and the host may release its user data. */
static atomic_uint g_sequence;
static atomic_uint g_delivering[2];
static _Thread_local unsigned int t_delivery_depth;
static atomic_flag g_writer = ATOMIC_FLAG_INIT;
static _Atomic(KELDRO_LOG_CALLBACK) g_wide;
static _Atomic(KELDRO_LOG_CALLBACK_UNIX) g_narrow;
static _Atomic(void *) g_user;
static atomic_int g_min_level;
static atomic_bool g_enabled;

typedef struct {
    KELDRO_LOG_CALLBACK wide;
    KELDRO_LOG_CALLBACK_UNIX narrow;
    void *user;
    int min_level;
    bool enabled;
} Sink;

/* A snapshot for delivery: counted in its generation until sink_leave. */
static Sink sink_enter(unsigned int *generation)
{
    for (;;) {
        unsigned int before = atomic_load(&g_sequence);
        if (before & 1u) {
            sched_yield();
            continue;
        }
        *generation = (before >> 1) & 1u;
        atomic_fetch_add(&g_delivering[*generation], 1u);
        Sink sink = {atomic_load(&g_wide), atomic_load(&g_narrow), atomic_load(&g_user), atomic_load(&g_min_level),
                     atomic_load(&g_enabled)};
        if (atomic_load(&g_sequence) == before) {
            ++t_delivery_depth;
            return sink;
        }
        atomic_fetch_sub(&g_delivering[*generation], 1u);
    }
}

static void sink_leave(unsigned int generation)
{
    --t_delivery_depth;
    atomic_fetch_sub(&g_delivering[generation], 1u);
}

static Sink sink_snapshot(void)
{
    for (;;) {
        unsigned int before = atomic_load(&g_sequence);
        if (before & 1u) {
            sched_yield();
            continue;
        }
        Sink sink = {atomic_load(&g_wide), atomic_load(&g_narrow), atomic_load(&g_user), atomic_load(&g_min_level),
                     atomic_load(&g_enabled)};
        if (atomic_load(&g_sequence) == before) {
            return sink;
        }
    }
}

static void sink_install(KELDRO_LOG_CALLBACK wide, KELDRO_LOG_CALLBACK_UNIX narrow, int min_level, void *user)
{
    while (atomic_flag_test_and_set(&g_writer)) {
        sched_yield();
    }
    unsigned int previous = (atomic_fetch_add(&g_sequence, 1u) >> 1) & 1u;
    atomic_store(&g_wide, wide);
    atomic_store(&g_narrow, narrow);
    atomic_store(&g_user, user);
    atomic_store(&g_min_level, min_level);
    atomic_store(&g_enabled, wide != NULL || narrow != NULL);
    atomic_fetch_add(&g_sequence, 1u);
    /* A callback that installs a sink would wait for itself; it gets no such promise. */
    if (t_delivery_depth == 0) {
        while (atomic_load(&g_delivering[previous]) != 0) {
            sched_yield();
        }
    }
    atomic_flag_clear(&g_writer);
}

static bool sink_delivers(const Sink *sink, int level)
{
    return sink->enabled && level >= sink->min_level && level <= KELDRO_LOG_ERROR;
}

bool keldro_log_wants(int level)
{
    Sink sink = sink_snapshot();
    return sink_delivers(&sink, level);
}

static void deliver_formatted(const Sink *sink, int level, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

static void deliver(const Sink *sink, int level, const char *message)
{
    STCHAR *wide = NULL;
    if (keldro_mbs_to_wcs(message, &wide) != 0 || wide == NULL) {
        return;
    }
    if (sink->narrow != NULL) {
        /* The multibyte sink sees the text as the wide one would, converted back. */
        char *narrow = NULL;
        if (keldro_wcs_to_mbs(wide, &narrow) == 0 && narrow != NULL) {
            sink->narrow(level, narrow, sink->user);
        }
        free(narrow);
    } else if (sink->wide != NULL) {
        sink->wide(level, wide, sink->user);
    }
    free(wide);
}

void keldro_vlog(int level, const char *format, va_list args)
{
    if (format == NULL || !keldro_log_wants(level)) {
        return;
    }
    unsigned int generation = 0;
    Sink sink = sink_enter(&generation);
    if (sink_delivers(&sink, level)) {
        deliver_formatted(&sink, level, format, args);
    }
    sink_leave(generation);
}

static void deliver_formatted(const Sink *sink, int level, const char *format, va_list args)
{
    va_list sizing;
    va_copy(sizing, args);
    int length = vsnprintf(NULL, 0, format, sizing);
    va_end(sizing);
    if (length < 0) {
        return;
    }
    char *message = malloc((size_t)length + 1);
    if (message == NULL) {
        return;
    }
    vsnprintf(message, (size_t)length + 1, format, args);
    deliver(sink, level, message);
    free(message);
}

void keldro_log(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    keldro_vlog(level, format, args);
    va_end(args);
}

void keldro_clq_log_bridge(int level, const char *text, void *user_data)
{
    (void)user_data;
    static const int kLevels[] = {-1, KELDRO_LOG_DEBUG, KELDRO_LOG_INFO, KELDRO_LOG_WARNING, KELDRO_LOG_ERROR};
    if (text == NULL || level < 1 || level > 4) {
        return;
    }
    keldro_log(kLevels[level], "[CLQ]%s", text);
}

int keldro_clq_server_message_bridge(int level, const char *text, void *user_data)
{
    (void)user_data;
    static const int kLevels[] = {-1, KELDRO_LOG_INFO, KELDRO_LOG_WARNING, KELDRO_LOG_ERROR};
    if (text == NULL) {
        return 1;
    }
    if (level >= 1 && level <= 3) {
        keldro_log(kLevels[level], "[CLQ]Server message: %s", text);
    }
    return 0;
}

unsigned int KELDRO_set_log_callback(KELDRO_LOG_CALLBACK callback, unsigned int min_level, void *user_data)
{
    if (callback == NULL) {
        sink_install(NULL, NULL, 0, NULL);
        return KELDRO_S_OK;
    }
    if (min_level > KELDRO_LOG_ERROR) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    sink_install(callback, NULL, (int)min_level, user_data);
    return KELDRO_S_OK;
}

unsigned int KELDRO_set_log_callback_unix(KELDRO_LOG_CALLBACK_UNIX callback, unsigned int min_level, void *user_data)
{
    if (callback == NULL) {
        sink_install(NULL, NULL, 0, NULL);
        return KELDRO_S_OK;
    }
    if (min_level > KELDRO_LOG_ERROR) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    sink_install(NULL, callback, (int)min_level, user_data);
    return KELDRO_S_OK;
}
