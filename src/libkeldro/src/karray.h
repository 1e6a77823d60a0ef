/* Growable array with element callbacks. Elements are kept by value (element-size slots) or as
 * pointers to blocks of element size that the array allocates. Status results are errno values:
 * 0, 12 (no memory), 22 (invalid argument). */
#ifndef KELDRO_KARRAY_H
#define KELDRO_KARRAY_H

#include "frame.h"

#include <stdbool.h>
#include <stddef.h>

/* Copies source into the element at target (default: byte copy); non-zero fails the insert. */
typedef int (*karray_copy_fn)(void *target, const void *source);
/* Releases what an element holds (not the element's own block). */
typedef void (*karray_free_fn)(void *element);
/* 0 when equal. */
typedef int (*karray_compare_fn)(const void *element, const void *key);

typedef enum { KARRAY_BY_VALUE = 0, KARRAY_BY_POINTER = 1 } karray_mode;

typedef struct karray karray;

enum { KARRAY_MIN_GROWTH = 16, KARRAY_MAX_GROWTH = 4096 };

/* capacity: initial room (at least 16); locked: every operation takes the array's mutex. */
KELDRO_HIDDEN int karray_create(karray **out, size_t element_size, karray_mode mode, size_t capacity, bool locked,
                                karray_copy_fn copy, karray_free_fn release, karray_compare_fn compare);
KELDRO_HIDDEN void karray_destroy(karray *array);
KELDRO_HIDDEN size_t karray_count(karray *array);
KELDRO_HIDDEN size_t karray_capacity(karray *array);
/* The element (slot address or element block); NULL out of range. */
KELDRO_HIDDEN void *karray_at(karray *array, size_t index);
KELDRO_HIDDEN int karray_append(karray *array, const void *element);
KELDRO_HIDDEN int karray_insert(karray *array, size_t index, const void *element);
KELDRO_HIDDEN int karray_remove_range(karray *array, size_t index, size_t count);
/* Index of the first (or last) element equal to key, or (size_t)-1. */
KELDRO_HIDDEN size_t karray_find(karray *array, const void *key);
KELDRO_HIDDEN size_t karray_find_last(karray *array, const void *key);
/* 0 when an element was removed, 22 when none matched. */
KELDRO_HIDDEN int karray_remove_first(karray *array, const void *key);
KELDRO_HIDDEN void karray_clear(karray *array);
/* Appends copies of every element of source; the element sizes must match. */
KELDRO_HIDDEN int karray_copy_all(karray *array, karray *source);

#endif
