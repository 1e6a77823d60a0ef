/*
 * Implements a growable array that stores its elements either directly in the slots or as pointers
 * to heap blocks of their own, one per element. Public functions take the optional mutex and then
 * call helpers such as insert_unlocked, remove_unlocked and find_unlocked, which expect it to be
 * held already. The copy, release and compare callbacks run under that lock, so they must not call
 * back into the same locked array. Slots beyond count are kept zeroed, and count never exceeds
 * capacity.
 */
#include "karray.h"

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct karray {
    size_t element_size;
    karray_mode mode;
    size_t count;
    size_t capacity;
    unsigned char *slots;
    karray_copy_fn copy;
    karray_free_fn release;
    karray_compare_fn compare;
    bool locked;
    pthread_mutex_t mutex;
};

/* locked is set at creation and does not change afterwards, so each lock call has a matching
   unlock. */
static void lock(karray *array)
{
    if (array->locked) {
        pthread_mutex_lock(&array->mutex);
    }
}

static void unlock(karray *array)
{
    if (array->locked) {
        pthread_mutex_unlock(&array->mutex);
    }
}

static size_t slot_size(const karray *array)
{
    return array->mode == KARRAY_BY_POINTER ? sizeof(void *) : array->element_size;
}

static unsigned char *slot(const karray *array, size_t index)
{
    return array->slots + index * slot_size(array);
}

/* Returns the address of the element's content in both modes, which lets the callers ignore how it
   is stored. */
static void *element(const karray *array, size_t index)
{
    return array->mode == KARRAY_BY_POINTER ? *(void **)slot(array, index) : slot(array, index);
}

int karray_create(karray **out, size_t element_size, karray_mode mode, size_t capacity, bool locked,
                  karray_copy_fn copy, karray_free_fn release, karray_compare_fn compare)
{
    if (out == NULL || element_size == 0 || (mode != KARRAY_BY_VALUE && mode != KARRAY_BY_POINTER)) {
        return EINVAL;
    }
    *out = NULL;
    karray *array = calloc(1, sizeof *array);
    if (array == NULL) {
        return ENOMEM;
    }
    array->element_size = element_size;
    array->mode = mode;
    /* A small or zero request is raised to the minimum, so the slots are never a zero-sized
       allocation. */
    array->capacity = capacity < KARRAY_MIN_GROWTH ? KARRAY_MIN_GROWTH : capacity;
    array->copy = copy;
    array->release = release;
    array->compare = compare;
    array->locked = locked;
    /* Checked by division, because capacity times slot size could overflow. */
    if (array->capacity > SIZE_MAX / slot_size(array)) {
        free(array);
        return ENOMEM;
    }
    array->slots = calloc(array->capacity, slot_size(array));
    if (array->slots == NULL || (locked && pthread_mutex_init(&array->mutex, NULL) != 0)) {
        free(array->slots);
        free(array);
        return ENOMEM;
    }
    *out = array;
    return 0;
}

/* The release callback frees what the element owns, and in pointer mode its block is freed as
   well. The slot keeps its old bytes, so the caller must clear or overwrite it. */
static void release_element(karray *array, size_t index)
{
    void *item = element(array, index);
    if (item != NULL && array->release != NULL) {
        array->release(item);
    }
    if (array->mode == KARRAY_BY_POINTER) {
        free(item);
    }
}

static void clear_unlocked(karray *array)
{
    for (size_t i = 0; i < array->count; ++i) {
        release_element(array, i);
    }
    /* Only the used slots need zeroing, and the capacity is kept for reuse. */
    memset(array->slots, 0, array->count * slot_size(array));
    array->count = 0;
}

void karray_destroy(karray *array)
{
    if (array == NULL) {
        return;
    }
    /* Runs without the lock: no other thread may use the array once destruction begins. */
    clear_unlocked(array);
    free(array->slots);
    if (array->locked) {
        pthread_mutex_destroy(&array->mutex);
    }
    free(array);
}

size_t karray_count(karray *array)
{
    lock(array);
    size_t count = array->count;
    unlock(array);
    return count;
}

size_t karray_capacity(karray *array)
{
    lock(array);
    size_t capacity = array->capacity;
    unlock(array);
    return capacity;
}

/* The pointer is used after the lock is released. In value mode it goes stale when the array grows
   or elements shift; in pointer mode the block stays put until its element is removed. */
void *karray_at(karray *array, size_t index)
{
    lock(array);
    void *item = index < array->count ? element(array, index) : NULL;
    unlock(array);
    return item;
}

/* Room for needed more elements: grows by the larger of the request and half the capacity,
 * kept between 16 and 4,096 elements unless the request itself is larger. */
static int reserve(karray *array, size_t needed)
{
    if (needed <= array->capacity - array->count) {
        return 0;
    }
    /* With one element needed, a full array of 16 grows to 32 (half is 8, raised to 16), one of
       100 to 150, and one of 10,000 to 14,096 (5,000 cut to 4,096). */
    size_t growth = array->capacity / 2;
    if (growth < needed) {
        growth = needed;
    }
    if (growth < KARRAY_MIN_GROWTH) {
        growth = KARRAY_MIN_GROWTH;
    }
    if (growth > KARRAY_MAX_GROWTH) {
        growth = KARRAY_MAX_GROWTH;
    }
    if (growth < needed) {
        growth = needed;
    }
    size_t size = slot_size(array);
    if (growth > SIZE_MAX / size - array->capacity) {
        return ENOMEM;
    }
    size_t capacity = array->capacity + growth;
    /* On failure realloc leaves the old block intact, so the array is still valid and unchanged. */
    unsigned char *slots = realloc(array->slots, capacity * size);
    if (slots == NULL) {
        return ENOMEM;
    }
    memset(slots + array->capacity * size, 0, growth * size);
    array->slots = slots;
    array->capacity = capacity;
    return 0;
}

static int insert_unlocked(karray *array, size_t index, const void *source)
{
    /* An index equal to count is allowed and appends. */
    if (source == NULL || index > array->count) {
        return EINVAL;
    }
    /* This may move the slots, so source must not point into them. */
    int status = reserve(array, 1);
    if (status != 0) {
        return status;
    }
    size_t size = slot_size(array);
    void *target;
    void *block = NULL;
    unsigned char scratch_slot[64];
    unsigned char *value_slot = NULL;
    if (array->mode == KARRAY_BY_POINTER) {
        block = calloc(1, array->element_size);
        if (block == NULL) {
            return ENOMEM;
        }
        target = block;
    } else {
        /* Copy into a scratch slot first, so a failing copy leaves the array untouched. */
        value_slot = array->element_size <= sizeof scratch_slot ? scratch_slot : calloc(1, array->element_size);
        if (value_slot == NULL) {
            return ENOMEM;
        }
        memset(value_slot, 0, array->element_size);
        target = value_slot;
    }
    /* A failing copy callback must undo its own partial work, since release is not called on the
       target here. */
    status = array->copy != NULL ? array->copy(target, source) : (memcpy(target, source, array->element_size), 0);
    if (status != 0) {
        free(block);
        if (value_slot != scratch_slot) {
            free(value_slot);
        }
        return status;
    }
    /* Elements are moved and stored as raw bytes without another copy call, so an element must not
       hold pointers into itself. */
    memmove(slot(array, index + 1), slot(array, index), (array->count - index) * size);
    if (block != NULL) {
        *(void **)slot(array, index) = block;
    } else {
        memcpy(slot(array, index), value_slot, size);
        if (value_slot != scratch_slot) {
            free(value_slot);
        }
    }
    ++array->count;
    return 0;
}

int karray_insert(karray *array, size_t index, const void *element_value)
{
    lock(array);
    int status = insert_unlocked(array, index, element_value);
    unlock(array);
    return status;
}

int karray_append(karray *array, const void *element_value)
{
    lock(array);
    int status = insert_unlocked(array, array->count, element_value);
    unlock(array);
    return status;
}

static int remove_unlocked(karray *array, size_t index, size_t count)
{
    /* Written as a subtraction so that a huge count cannot overflow index + count. A count of zero
       is valid and removes nothing. */
    if (index > array->count || count > array->count - index) {
        return EINVAL;
    }
    for (size_t i = index; i < index + count; ++i) {
        release_element(array, i);
    }
    size_t size = slot_size(array);
    /* Removing 2 elements at index 1 of 5 releases elements 1 and 2, moves the last two down to 1
       and 2, and zeroes slots 3 and 4. */
    memmove(slot(array, index), slot(array, index + count), (array->count - index - count) * size);
    array->count -= count;
    memset(slot(array, array->count), 0, count * size);
    return 0;
}

int karray_remove_range(karray *array, size_t index, size_t count)
{
    lock(array);
    int status = remove_unlocked(array, index, count);
    unlock(array);
    return status;
}

static bool matches(const karray *array, size_t index, const void *key)
{
    const void *item = element(array, index);
    if (array->compare != NULL) {
        /* The stored element is passed first and the key second. */
        return array->compare(item, key) == 0;
    }
    if (array->mode == KARRAY_BY_VALUE) {
        /* A plain byte comparison, so padding inside a structure takes part as well. */
        return memcmp(item, key, array->element_size) == 0;
    }
    /* Without a callback, pointer mode matches by address: the key must be the element pointer
       itself, as karray_at returns it. */
    return item == key;
}

static size_t find_unlocked(karray *array, const void *key, bool backwards)
{
    for (size_t n = 0; n < array->count; ++n) {
        /* Going backwards through 3 elements, n = 0, 1, 2 visits the indexes 2, 1, 0. */
        size_t i = backwards ? array->count - 1 - n : n;
        if (matches(array, i, key)) {
            return i;
        }
    }
    return (size_t)-1;
}

size_t karray_find(karray *array, const void *key)
{
    lock(array);
    size_t index = key == NULL ? (size_t)-1 : find_unlocked(array, key, false);
    unlock(array);
    return index;
}

size_t karray_find_last(karray *array, const void *key)
{
    lock(array);
    size_t index = key == NULL ? (size_t)-1 : find_unlocked(array, key, true);
    unlock(array);
    return index;
}

/* Search and removal share one lock, so the index cannot shift in between. A missing element or a
   NULL key gives EINVAL. */
int karray_remove_first(karray *array, const void *key)
{
    lock(array);
    size_t index = key == NULL ? (size_t)-1 : find_unlocked(array, key, false);
    int status = index == (size_t)-1 ? EINVAL : remove_unlocked(array, index, 1);
    unlock(array);
    return status;
}

void karray_clear(karray *array)
{
    lock(array);
    clear_unlocked(array);
    unlock(array);
}

int karray_copy_all(karray *array, karray *source)
{
    /* Copying an array to itself is refused, which also avoids taking the same mutex twice. The
       modes may differ, because only the element size has to agree. */
    if (array == source || source == NULL || array->element_size != source->element_size) {
        return EINVAL;
    }
    lock(array);
    lock(source);
    /* Reserving everything first means that the inserts below do not have to grow the array. */
    int status = reserve(array, source->count);
    for (size_t i = 0; status == 0 && i < source->count; ++i) {
        /* Appends through the destination's copy callback. If one insert fails, the elements
           already added stay in the array. */
        status = insert_unlocked(array, array->count, element(source, i));
    }
    unlock(source);
    unlock(array);
    return status;
}
