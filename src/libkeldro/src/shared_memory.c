/*
 * Maps existing shared memory into the process and gives its base and size in one record,
 * whichever of two mechanisms supplied it. A successful attach fills one of two handles, and
 * detach releases whichever is set. The separate host lookup shares no state with the segments.
 */
#include "shared_memory.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

static bool system_key(const char *name, key_t *key)
{
    /* strtol alone would also accept leading blanks or a sign, so " 7" and "-7" are turned away
       here. */
    if (name[0] == '\0' || strspn(name, "0123456789") != strlen(name)) {
        return false;
    }
    errno = 0;
    char *end = NULL;
    long value = strtol(name, &end, 10);
    /* "2147483648" exceeds the limit, so it is treated as a segment name instead of a key. */
    if (errno != 0 || *end != '\0' || value > 0x7fffffffL) {
        return false;
    }
    *key = (key_t)value;
    return true;
}

int keldro_shm_attach(const char *name, apr_pool_t *pool, keldro_shm *out)
{
    if (name == NULL || name[0] == '\0' || out == NULL) {
        return EINVAL;
    }
    /* After a later failure the record stays zeroed, so detaching it does nothing. */
    memset(out, 0, sizeof *out);
    key_t key;
    if (system_key(name, &key)) {
        /* Size 0 accepts an existing segment of any size; the real size comes from IPC_STAT below. */
        int id = shmget(key, 0, 0666);
        if (id < 0) {
            return ENOMEM;
        }
        struct shmid_ds info;
        if (shmctl(id, IPC_STAT, &info) != 0) {
            return ENOMEM;
        }
        void *base = shmat(id, NULL, 0);
        if (base == (void *)-1) {
            return ENOMEM;
        }
        out->system_base = base;
        out->base = base;
        out->size = info.shm_segsz;
        return 0;
    }
    if (pool == NULL) {
        return EINVAL;
    }
    apr_shm_t *segment = NULL;
    apr_status_t status = apr_shm_attach(&segment, name, pool);
    if (status != APR_SUCCESS) {
        return status;
    }
    /* The handle lives in pool, so detach before the pool is cleared or destroyed. */
    out->named = segment;
    out->base = apr_shm_baseaddr_get(segment);
    out->size = apr_shm_size_get(segment);
    return 0;
}

void keldro_shm_detach(keldro_shm *segment)
{
    if (segment == NULL) {
        return;
    }
    if (segment->system_base != NULL) {
        shmdt(segment->system_base);
    }
    if (segment->named != NULL) {
        apr_shm_detach(segment->named);
    }
    /* Clearing the handles makes a second detach harmless. */
    memset(segment, 0, sizeof *segment);
}

int keldro_host_lookup(const char *name, char *out, size_t capacity)
{
    if (name == NULL || name[0] == '\0' || out == NULL || capacity < INET_ADDRSTRLEN) {
        return EINVAL;
    }
    out[0] = '\0';
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    /* Restricting results to IPv4 makes the sockaddr_in cast below valid. */
    hints.ai_family = AF_INET;
    struct addrinfo *found = NULL;
    if (getaddrinfo(name, NULL, &hints, &found) != 0 || found == NULL) {
        return ENOENT;
    }
    const struct sockaddr_in *address = (const struct sockaddr_in *)(const void *)found->ai_addr;
    inet_ntop(AF_INET, &address->sin_addr, out, (socklen_t)capacity);
    freeaddrinfo(found);
    return 0;
}
