/*
 * Maps 32-bit keys to pointers through an array of singly linked chains. One lookup helper returns
 * the link that points at a match, or the chain's closing NULL link, so the same result serves
 * reading, unlinking and appending. Removed entries go to a free list that later insertions use
 * before malloc, and destruction frees both the chains and that list. The stored values stay the
 * caller's to free.
 */
#include "khash.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

typedef struct entry {
    struct entry *next;
    uint32_t hash;
    int32_t key;
    void *value;
} entry;

struct khash {
    entry **buckets;
    /* The bucket count minus one. The count is a power of two, so hash & mask picks a bucket. */
    uint32_t mask;
    size_t count;
    entry *free_list;
};

enum { kInitialBuckets = 16 };

uint32_t khash_hash(int32_t key)
{
    unsigned char bytes[sizeof key];
    memcpy(bytes, &key, sizeof key);
    uint32_t hash = 0;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        /* On a little-endian machine key 1 has the bytes 1, 0, 0, 0 and hashes to 33 * 33 * 33 =
           35937, which falls in bucket 1 of 16. */
        hash = hash * 33 + bytes[i];
    }
    return hash;
}

int khash_create(khash **out)
{
    if (out == NULL) {
        return EINVAL;
    }
    *out = NULL;
    khash *map = calloc(1, sizeof *map);
    if (map == NULL) {
        return ENOMEM;
    }
    map->buckets = calloc(kInitialBuckets, sizeof(entry *));
    if (map->buckets == NULL) {
        free(map);
        return ENOMEM;
    }
    map->mask = kInitialBuckets - 1;
    *out = map;
    return 0;
}

static void free_chain(entry *e)
{
    while (e != NULL) {
        entry *next = e->next;
        free(e);
        e = next;
    }
}

void khash_destroy(khash *map)
{
    if (map == NULL) {
        return;
    }
    for (uint32_t i = 0; i <= map->mask; ++i) {
        free_chain(map->buckets[i]);
    }
    free_chain(map->free_list);
    free(map->buckets);
    free(map);
}

static entry **find_slot(const khash *map, int32_t key, uint32_t hash)
{
    entry **slot = &map->buckets[hash & map->mask];
    while (*slot != NULL && !((*slot)->hash == hash && (*slot)->key == key)) {
        slot = &(*slot)->next;
    }
    return slot;
}

/* A failed expansion keeps the smaller table: the map stays correct, only slower. */
static void expand(khash *map)
{
    /* 15 becomes 31: the table doubles and the mask keeps all its low bits set. */
    uint32_t mask = map->mask * 2 + 1;
    entry **buckets = calloc((size_t)mask + 1, sizeof(entry *));
    if (buckets == NULL) {
        return;
    }
    for (uint32_t i = 0; i <= map->mask; ++i) {
        for (entry *e = map->buckets[i], *next; e != NULL; e = next) {
            next = e->next;
            /* Entries are relinked by their stored hash, not copied; their order within a chain
               may change. */
            e->next = buckets[e->hash & mask];
            buckets[e->hash & mask] = e;
        }
    }
    free(map->buckets);
    map->buckets = buckets;
    map->mask = mask;
}

int khash_set(khash *map, int32_t key, void *value)
{
    uint32_t hash = khash_hash(key);
    entry **slot = find_slot(map, key, hash);
    if (*slot != NULL) {
        if (value != NULL) {
            (*slot)->value = value;
        } else {
            entry *removed = *slot;
            *slot = removed->next;
            removed->next = map->free_list;
            map->free_list = removed;
            --map->count;
        }
        return 0;
    }
    if (value == NULL) {
        return 0;
    }
    entry *e = map->free_list;
    if (e != NULL) {
        map->free_list = e->next;
    } else if ((e = malloc(sizeof *e)) == NULL) {
        return ENOMEM;
    }
    e->next = NULL;
    e->hash = hash;
    e->key = key;
    e->value = value;
    *slot = e;
    /* Growth starts with the 17th entry in 16 buckets. The entry is already linked, so a failed
       expansion does not change the result. */
    if (++map->count > (size_t)map->mask + 1) {
        expand(map);
    }
    return 0;
}

void *khash_get(const khash *map, int32_t key)
{
    entry *e = *find_slot(map, key, khash_hash(key));
    return e == NULL ? NULL : e->value;
}

size_t khash_count(const khash *map)
{
    return map->count;
}

size_t khash_bucket_count(const khash *map)
{
    return (size_t)map->mask + 1;
}

void khash_foreach(const khash *map, int (*visit)(int32_t key, void *value, void *context), void *context)
{
    for (uint32_t i = 0; i <= map->mask; ++i) {
        for (entry *e = map->buckets[i]; e != NULL; e = e->next) {
            /* visit must not add or remove entries: e->next is read after it returns, and a
               removed entry's next leads into the free list. */
            if (visit(e->key, e->value, context) != 0) {
                return;
            }
        }
    }
}
