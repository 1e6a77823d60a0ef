/* Shared-memory segments to scan ("shmem://" targets) and host-name lookup. */
#ifndef KELDRO_SHARED_MEMORY_H
#define KELDRO_SHARED_MEMORY_H

#include "frame.h"

#include <apr_pools.h>
#include <apr_shm.h>
#include <netinet/in.h>
#include <stddef.h>

typedef struct {
    apr_shm_t *named;  /* a runtime segment attached by name */
    void *system_base; /* a System V segment attached by key */
    void *base;
    size_t size;
} keldro_shm;

/* A text of decimal digits is a System V key (attached with permissions 0666 at any address);
 * anything else names a runtime segment, attached in pool. Status: 0, the runtime's status, 12
 * when the System V attach fails, 22 for bad arguments. */
KELDRO_HIDDEN int keldro_shm_attach(const char *name, apr_pool_t *pool, keldro_shm *out);
KELDRO_HIDDEN void keldro_shm_detach(keldro_shm *segment);

/* The first IPv4 address of a host name in dotted form into out (INET_ADDRSTRLEN bytes or
 * more). 22 for an empty name or a small buffer; the resolver's failure as ENOENT. */
KELDRO_HIDDEN int keldro_host_lookup(const char *name, char *out, size_t capacity);

#endif
