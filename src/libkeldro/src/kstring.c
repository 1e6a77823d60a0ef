/*
 * Implements a copy-on-write string over a counted block that holds length, capacity and text
 * together. Copies only raise the count; a change either goes through make_unique, which gives the
 * string a block of its own, or builds a new block and swaps it in. Insert, append, erase and
 * truncate all come down to ks_replace. An empty result releases the block, so a NULL rep stands
 * for it. The count is atomic, but one KELDRO_STRING must not be changed while another thread uses
 * it.
 */
#include "kstring.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct keldro_string_rep {
    atomic_size_t references;
    size_t length;
    size_t capacity;
    char text[];
};

static bool is_space(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

size_t ks_length(const KELDRO_STRING *s)
{
    return s->rep == NULL ? 0 : s->rep->length;
}

const char *ks_text(const KELDRO_STRING *s)
{
    return s->rep == NULL ? "" : s->rep->text;
}

bool ks_empty(const KELDRO_STRING *s)
{
    return ks_length(s) == 0;
}

void ks_release(KELDRO_STRING *s)
{
    /* atomic_fetch_sub returns the old count, so 1 means this was the last holder. */
    if (s->rep != NULL && atomic_fetch_sub(&s->rep->references, 1) == 1) {
        free(s->rep);
    }
    s->rep = NULL;
}

void ks_copy(KELDRO_STRING *dst, const KELDRO_STRING *src)
{
    /* The block is already shared; this also covers dst and src being the same string. */
    if (dst->rep == src->rep) {
        return;
    }
    struct keldro_string_rep *shared = src->rep;
    if (shared != NULL) {
        atomic_fetch_add(&shared->references, 1);
    }
    ks_release(dst);
    dst->rep = shared;
}

/* Makes s the only owner of a text with room for capacity characters, keeping its content. */
static int make_unique(KELDRO_STRING *s, size_t capacity)
{
    struct keldro_string_rep *rep = s->rep;
    bool unique = rep != NULL && atomic_load(&rep->references) == 1;
    if (unique && rep->capacity >= capacity) {
        return 0;
    }
    /* A capacity below the current length would cut the text that has to be kept. */
    if (rep != NULL && capacity < rep->length) {
        capacity = rep->length;
    }
    /* A block with one owner grows by at least half: capacity 10 asked for 12 becomes 15, asked
       for 100 becomes 100. A shared block is copied with just the room asked for. */
    if (unique && capacity < rep->capacity + rep->capacity / 2 && rep->capacity < SIZE_MAX / 3) {
        capacity = rep->capacity + rep->capacity / 2;
    }
    if (capacity > SIZE_MAX - sizeof(struct keldro_string_rep) - 1) {
        return ENOMEM;
    }
    struct keldro_string_rep *fresh = malloc(sizeof(struct keldro_string_rep) + capacity + 1);
    if (fresh == NULL) {
        return ENOMEM;
    }
    atomic_init(&fresh->references, 1);
    fresh->capacity = capacity;
    fresh->length = rep == NULL ? 0 : rep->length;
    /* The extra byte copies the terminator, which also ends the text of a string that had no
       block. */
    memcpy(fresh->text, rep == NULL ? "" : rep->text, fresh->length + 1);
    ks_release(s);
    s->rep = fresh;
    return 0;
}

/* position may equal the length, which appends; beyond it the call gives EINVAL. On any failure s
   keeps its content. */
int ks_replace(KELDRO_STRING *s, size_t position, size_t count, const char *text)
{
    if (text == NULL) {
        return EINVAL;
    }
    size_t length = ks_length(s);
    if (position > length) {
        return EINVAL;
    }
    if (count > length - position) {
        count = length - position;
    }
    size_t inserted = strlen(text);
    if (inserted > SIZE_MAX / 2 - length) {
        return ENOMEM;
    }
    size_t result = length - count + inserted;
    if (result == 0) {
        ks_release(s);
        return 0;
    }
    /* The text may point into s itself; keep a private copy while s changes. */
    char *source = malloc(inserted + 1);
    if (source == NULL) {
        return ENOMEM;
    }
    memcpy(source, text, inserted + 1);
    int status = make_unique(s, result);
    if (status == 0) {
        char *data = s->rep->text;
        /* The tail moves together with its terminator. Replacing 3 characters at position 1 of
           "hello" with "i" moves 5 - 1 - 3 + 1 = 2 bytes from offset 4 to offset 2, giving "hio". */
        memmove(data + position + inserted, data + position + count, length - position - count + 1);
        memcpy(data + position, source, inserted);
        s->rep->length = result;
    }
    free(source);
    return status;
}

int ks_assign_n(KELDRO_STRING *s, const char *text, size_t length)
{
    if (text == NULL) {
        return EINVAL;
    }
    if (length == 0) {
        ks_release(s);
        return 0;
    }
    /* Built aside and swapped in last, so text may point into s and a failure leaves s unchanged. */
    KELDRO_STRING fresh = {NULL};
    int status = make_unique(&fresh, length);
    if (status != 0) {
        return status;
    }
    memcpy(fresh.rep->text, text, length);
    fresh.rep->text[length] = '\0';
    fresh.rep->length = length;
    ks_release(s);
    *s = fresh;
    return 0;
}

int ks_assign(KELDRO_STRING *s, const char *text)
{
    return text == NULL ? EINVAL : ks_assign_n(s, text, strlen(text));
}

int ks_append(KELDRO_STRING *s, const char *text)
{
    return ks_replace(s, ks_length(s), 0, text);
}

int ks_append_char(KELDRO_STRING *s, char c)
{
    char text[2] = {c, '\0'};
    return c == '\0' ? EINVAL : ks_append(s, text);
}

int ks_append_string(KELDRO_STRING *s, const KELDRO_STRING *other)
{
    return ks_append(s, ks_text(other));
}

int ks_insert(KELDRO_STRING *s, size_t position, const char *text)
{
    return ks_replace(s, position, 0, text);
}

int ks_erase(KELDRO_STRING *s, size_t position, size_t count)
{
    return ks_replace(s, position, count, "");
}

int ks_truncate(KELDRO_STRING *s, size_t position)
{
    return ks_replace(s, position, KS_NPOS, "");
}

size_t ks_find_char(const KELDRO_STRING *s, char c, size_t from)
{
    const char *text = ks_text(s);
    for (size_t i = from; i < ks_length(s); ++i) {
        if (text[i] == c) {
            return i;
        }
    }
    return KS_NPOS;
}

size_t ks_rfind_char(const KELDRO_STRING *s, char c, size_t from)
{
    size_t length = ks_length(s);
    if (length == 0) {
        return KS_NPOS;
    }
    const char *text = ks_text(s);
    /* i is unsigned and would wrap below 0, so the end test sits inside the loop, after position 0
       has been looked at. */
    for (size_t i = from >= length ? length - 1 : from;; --i) {
        if (text[i] == c) {
            return i;
        }
        if (i == 0) {
            return KS_NPOS;
        }
    }
}

size_t ks_find_last_slash(const KELDRO_STRING *s, size_t before)
{
    /* Without this test, before - 1 would wrap to KS_NPOS and search the whole string. */
    if (before == 0) {
        return KS_NPOS;
    }
    /* before itself is excluded: for "a/b/c" and before 3 the search starts at 2 and finds the
       slash at 1. */
    return ks_rfind_char(s, '/', before == KS_NPOS ? KS_NPOS : before - 1);
}

size_t ks_count(const KELDRO_STRING *s, const char *needle)
{
    if (needle == NULL || needle[0] == '\0') {
        return 0;
    }
    size_t count = 0;
    size_t step = strlen(needle);
    /* Stepping over the whole match keeps matches apart: "aa" occurs twice in "aaaa", not three
       times. */
    for (const char *at = strstr(ks_text(s), needle); at != NULL; at = strstr(at + step, needle)) {
        ++count;
    }
    return count;
}

int ks_substr(KELDRO_STRING *dst, const KELDRO_STRING *s, size_t position, size_t count)
{
    size_t length = ks_length(s);
    if (position > length) {
        return EINVAL;
    }
    if (count > length - position) {
        count = length - position;
    }
    /* The tail is cut first, while position still refers to the old text: "abcdef" with position 2
       and count 3 becomes "abcde", then "cde". */
    if (dst == s) {
        int status = ks_truncate(dst, position + count);
        return status != 0 ? status : ks_erase(dst, 0, position);
    }
    return ks_assign_n(dst, ks_text(s) + position, count);
}

int ks_trim(KELDRO_STRING *s)
{
    size_t length = ks_length(s);
    const char *text = ks_text(s);
    size_t end = length;
    /* The end is trimmed first and begin stops there, so a text of nothing but white space becomes
       empty. */
    while (end > 0 && is_space(text[end - 1])) {
        --end;
    }
    size_t begin = 0;
    while (begin < end && is_space(text[begin])) {
        ++begin;
    }
    if (begin == 0 && end == length) {
        return 0;
    }
    return ks_substr(s, s, begin, end - begin);
}

int ks_upper(KELDRO_STRING *s)
{
    if (ks_empty(s)) {
        return 0;
    }
    /* Other strings may share the block, and they must not change case with this one. */
    int status = make_unique(s, ks_length(s));
    if (status != 0) {
        return status;
    }
    for (char *c = s->rep->text; *c != '\0'; ++c) {
        /* Only a to z are changed, whatever the locale; other bytes stay as they are. */
        if (*c >= 'a' && *c <= 'z') {
            *c = (char)(*c - 'a' + 'A');
        }
    }
    return 0;
}

int ks_compare(const KELDRO_STRING *a, const KELDRO_STRING *b)
{
    return strcmp(ks_text(a), ks_text(b));
}

int ks_compare_text(const KELDRO_STRING *a, const char *b)
{
    return strcmp(ks_text(a), b == NULL ? "" : b);
}

int ks_format(KELDRO_STRING *s, const char *format, ...)
{
    if (format == NULL) {
        return EINVAL;
    }
    va_list args;
    va_start(args, format);
    va_list sizing;
    /* vsnprintf uses up its argument list, so the sizing pass gets a copy. */
    va_copy(sizing, args);
    int length = vsnprintf(NULL, 0, format, sizing);
    va_end(sizing);
    int status = 0;
    if (length < 0) {
        status = EINVAL;
    } else if (length == 0) {
        ks_release(s);
    } else {
        /* The arguments may point into s, so its old text is released only after formatting. */
        KELDRO_STRING fresh = {NULL};
        status = make_unique(&fresh, (size_t)length);
        if (status == 0) {
            vsnprintf(fresh.rep->text, (size_t)length + 1, format, args);
            fresh.rep->length = (size_t)length;
            ks_release(s);
            *s = fresh;
        }
    }
    va_end(args);
    return status;
}

int ks_to_long(const KELDRO_STRING *s, int base, long *out)
{
    /* Base 0 is allowed: strtol then takes the base from the prefix, such as 0x. */
    if (out == NULL || base < 0 || base == 1 || base > 36) {
        return EINVAL;
    }
    const char *text = ks_text(s);
    const char *start = text;
    while (is_space(*start)) {
        ++start;
    }
    if (*start == '\0') {
        return EINVAL;
    }
    char *end = NULL;
    /* strtol does not clear errno, so an older ERANGE would look like an overflow. */
    errno = 0;
    long value = strtol(start, &end, base);
    if (errno == ERANGE) {
        return ERANGE;
    }
    if (end == start) {
        return EINVAL;
    }
    while (is_space(*end)) {
        ++end;
    }
    if (*end != '\0') {
        return EINVAL;
    }
    *out = value;
    return 0;
}
