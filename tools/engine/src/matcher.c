/* Two searches, chosen by the shortest signature's length m:
 * - m >= SAMPLED_MIN: every occurrence of a signature covers m bytes, so a 4-byte sample taken every
 *   m - 3 bytes lands inside its first m bytes; a bitmap of those 4-grams (8 KiB, cache-resident)
 *   rejects almost every sample, and the samples do not depend on each other, so the processor
 *   works on several at once. Clean data costs about one load per m - 3 bytes.
 * - shorter: Wu-Manber, a window of m bytes sliding by the shift its last two bytes allow. */
#include "matcher.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum { TABLE_SIZE = 1 << 16, MAX_WINDOW = 255, GRAM = 4, SAMPLED_MIN = 8, GRAM_BITS = 16 };

struct ZvMatcher {
    const ZvSignature **signatures;
    size_t count;
    size_t window;  /* bytes compared per step: the shortest signature, at most MAX_WINDOW */
    size_t block;   /* 2, or 1 for a one-byte window */
    size_t longest;
    int32_t *next;  /* chain of signatures that share a final block, in signature order */
    int32_t head[TABLE_SIZE];
    uint8_t shift[TABLE_SIZE];
    /* The sampled search: 4-grams at offsets 0 to m - 4 of each signature. */
    int sampled;
    uint64_t gramBits[(1u << GRAM_BITS) / 64];
    int32_t gramHead[1u << GRAM_BITS];
    struct Gram {
        uint32_t bytes;
        uint32_t offset;
        int32_t signature;
        int32_t next;
    } *grams;
};

static inline uint32_t load_gram(const unsigned char *at)
{
    uint32_t gram;
    memcpy(&gram, at, sizeof gram);
    return gram;
}

static inline unsigned gram_hash(uint32_t gram)
{
    return (gram * 2654435761u) >> (32 - GRAM_BITS);
}

static int build_sampled(ZvMatcher *matcher, const ZvSignature *const *signatures, size_t count, size_t window)
{
    size_t perSignature = window - GRAM + 1;
    if (count > INT32_MAX / perSignature || (matcher->grams = malloc(count * perSignature * sizeof *matcher->grams)) == NULL) {
        return 0;
    }
    for (size_t i = 0; i < (1u << GRAM_BITS); ++i) {
        matcher->gramHead[i] = -1;
    }
    size_t used = 0;
    /* Pushed in reverse so each chain runs in signature order. */
    for (size_t s = count; s-- > 0;) {
        for (size_t offset = 0; offset < perSignature; ++offset) {
            uint32_t bytes = load_gram(signatures[s]->bytes + offset);
            unsigned hash = gram_hash(bytes);
            matcher->grams[used] = (struct Gram){bytes, (uint32_t)offset, (int32_t)s, matcher->gramHead[hash]};
            matcher->gramHead[hash] = (int32_t)used++;
            matcher->gramBits[hash / 64] |= UINT64_C(1) << (hash % 64);
        }
    }
    matcher->sampled = 1;
    return 1;
}

static const ZvSignature *find_sampled(const ZvMatcher *matcher, const unsigned char *data, size_t size,
                                       ZvMatchFilter filter, void *context, size_t *offset)
{
    const size_t step = matcher->window - GRAM + 1;
    for (size_t at = 0; at + GRAM <= size; at += step) {
        uint32_t bytes = load_gram(data + at);
        unsigned hash = gram_hash(bytes);
        if (!((matcher->gramBits[hash / 64] >> (hash % 64)) & 1)) {
            continue;
        }
        /* Starts found at this sample all lie after those of earlier samples: keep the earliest. */
        const ZvSignature *best = NULL;
        size_t bestStart = 0;
        int32_t bestIndex = 0;
        for (int32_t g = matcher->gramHead[hash]; g >= 0; g = matcher->grams[g].next) {
            const struct Gram *gram = &matcher->grams[g];
            if (gram->bytes != bytes || gram->offset > at) {
                continue;
            }
            size_t start = at - gram->offset;
            const ZvSignature *signature = matcher->signatures[gram->signature];
            if (signature->length > size - start ||
                (best != NULL && (start > bestStart || (start == bestStart && gram->signature > bestIndex))) ||
                memcmp(data + start, signature->bytes, signature->length) != 0 ||
                (filter != NULL && !filter(signature, context))) {
                continue;
            }
            best = signature;
            bestStart = start;
            bestIndex = gram->signature;
        }
        if (best != NULL) {
            *offset = bestStart;
            return best;
        }
    }
    return NULL;
}

static inline unsigned block_key(const unsigned char *end, size_t block)
{
    return block == 2 ? (unsigned)end[-1] | (unsigned)end[0] << 8 : end[0];
}

ZvMatcher *zv_matcher_create(const ZvSignature *const *signatures, size_t count)
{
    ZvMatcher *matcher = calloc(1, sizeof *matcher);
    if (matcher == NULL) {
        return NULL;
    }
    matcher->count = count;
    if (count == 0) {
        return matcher;
    }
    matcher->signatures = malloc(count * sizeof *matcher->signatures);
    matcher->next = malloc(count * sizeof *matcher->next);
    if (matcher->signatures == NULL || matcher->next == NULL) {
        zv_matcher_free(matcher);
        return NULL;
    }
    size_t window = MAX_WINDOW;
    for (size_t i = 0; i < count; ++i) {
        matcher->signatures[i] = signatures[i];
        window = signatures[i]->length < window ? signatures[i]->length : window;
        matcher->longest = signatures[i]->length > matcher->longest ? signatures[i]->length : matcher->longest;
    }
    matcher->window = window;
    if (window >= SAMPLED_MIN) {
        if (!build_sampled(matcher, signatures, count, window)) {
            zv_matcher_free(matcher);
            return NULL;
        }
        return matcher;
    }
    matcher->block = window >= 2 ? 2 : 1;
    uint8_t initial = (uint8_t)(window - matcher->block + 1);
    memset(matcher->shift, initial, sizeof matcher->shift);
    for (size_t i = 0; i < TABLE_SIZE; ++i) {
        matcher->head[i] = -1;
    }
    int32_t *tail = malloc(TABLE_SIZE * sizeof *tail);
    if (tail == NULL) {
        zv_matcher_free(matcher);
        return NULL;
    }
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *bytes = signatures[i]->bytes;
        for (size_t end = matcher->block; end <= window; ++end) {
            unsigned key = block_key(bytes + end - 1, matcher->block);
            uint8_t shift = (uint8_t)(window - end);
            if (shift < matcher->shift[key]) {
                matcher->shift[key] = shift;
            }
        }
        unsigned key = block_key(bytes + window - 1, matcher->block);
        matcher->next[i] = -1;
        if (matcher->head[key] < 0) {
            matcher->head[key] = (int32_t)i;
        } else {
            matcher->next[tail[key]] = (int32_t)i;
        }
        tail[key] = (int32_t)i;
    }
    free(tail);
    return matcher;
}

void zv_matcher_free(ZvMatcher *matcher)
{
    if (matcher != NULL) {
        free(matcher->signatures);
        free(matcher->next);
        free(matcher->grams);
        free(matcher);
    }
}

size_t zv_matcher_longest(const ZvMatcher *matcher)
{
    return matcher->longest;
}

const ZvSignature *zv_matcher_find(const ZvMatcher *matcher, const unsigned char *data, size_t size,
                                   ZvMatchFilter filter, void *context, size_t *offset)
{
    if (matcher->count == 0 || size < matcher->window) {
        return NULL;
    }
    if (matcher->sampled) {
        return find_sampled(matcher, data, size, filter, context, offset);
    }
    const size_t window = matcher->window, block = matcher->block;
    size_t end = window - 1; /* index of the window's last byte */
    while (end < size) {
        unsigned key = block_key(data + end, block);
        uint8_t shift = matcher->shift[key];
        if (shift != 0) {
            end += shift;
            continue;
        }
        size_t start = end + 1 - window;
        for (int32_t i = matcher->head[key]; i >= 0; i = matcher->next[i]) {
            const ZvSignature *signature = matcher->signatures[i];
            if (signature->length <= size - start && memcmp(data + start, signature->bytes, signature->length) == 0 &&
                (filter == NULL || filter(signature, context))) {
                *offset = start;
                return signature;
            }
        }
        ++end;
    }
    return NULL;
}
