/* Integer-keyed hash map of pointers (callback tables, per-object error sets). Setting NULL
 * removes an entry. Not locked: one owner at a time. */
#ifndef KELDRO_KHASH_H
#define KELDRO_KHASH_H

#include "frame.h"

#include <stddef.h>
#include <stdint.h>

typedef struct khash khash;

KELDRO_HIDDEN int khash_create(khash **out);
KELDRO_HIDDEN void khash_destroy(khash *map);
/* 0, or 12 when a new entry cannot be allocated (the map is unchanged). */
KELDRO_HIDDEN int khash_set(khash *map, int32_t key, void *value);
KELDRO_HIDDEN void *khash_get(const khash *map, int32_t key);
KELDRO_HIDDEN size_t khash_count(const khash *map);
KELDRO_HIDDEN size_t khash_bucket_count(const khash *map);
/* Calls visit for every entry; stops when it returns non-zero. */
KELDRO_HIDDEN void khash_foreach(const khash *map, int (*visit)(int32_t key, void *value, void *context),
                                 void *context);
/* The times-33 hash of the key's four bytes in memory order. */
KELDRO_HIDDEN uint32_t khash_hash(int32_t key);

#endif
