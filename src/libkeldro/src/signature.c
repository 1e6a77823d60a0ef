/*
 * Decides whether a file carries a valid signature and answers with one KELDRO_SIG_ code. Both
 * public checks end in check_open_file, which takes the size once, runs check_trailer and turns to
 * older_form_valid only when that did not return 0 and the kind allows it. check_trailer works in
 * a fixed order: collect the PE ranges to leave out, find the marker, load the area before it,
 * choose a block, open it with a configured key, then hash the file and compare with the payload.
 * Each step relies on bounds checked by the one before, so reordering them can turn a refused file
 * into an out-of-range read. Reads go through read_at, which leaves the descriptor's offset alone.
 */
#include "signature.h"

#include "kstring.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define TRAILER_MARKER "62F3AB0132FZVCSE"
#define MARKER_LENGTH 16
#define AREA_MAGIC "ZVCS4F3A4200C37O"
#define AREA_MAGIC_LENGTH 16
/* Limits two things: how far from the end the marker is searched, and how long an area may claim
   to be, which also bounds the allocation in check_trailer. */
#define SEARCH_WINDOW 656536u
/* Guarantees that the 64-byte DOS header can be read and that the search window is longer than the
   marker, so the start offset in find_trailer cannot wrap. */
#define MIN_FILE_SIZE 64u
/* Sizes from this value up are refused, so a covered length always fits the payload's 32-bit
   field. */
#define MAX_FILE_SIZE 4294967295u
#define MAX_GAP 32u
#define BLOCK_BYTES 256u
#define SIGNED_KIND 3u
#define PAYLOAD_LENGTH 78u
/* The second payload layout adds the hole's gap and length (int32 each) after the first one. */
#define BOUND_PAYLOAD_LENGTH 86u
/* A record holds one leading byte, the payload, its 16-byte MD5 and 16 closing bytes: 256 - 16 - 1
   - 16 = 223. */
#define MAX_PAYLOAD_LENGTH (BLOCK_BYTES - 16u - 1u - 16u)
#define OLDER_LENGTH_MASK 0x5A3C96E1u
#define CHUNK 65536u

/* The trailer's fields in both forms: where they sit before the marker and where the area's
 * header puts its values. */
#define B_FIELDS 11u
/* Also the size of the field buffer, since this is the longer of the two forms. */
#define T_FIELDS 21u
#define B_HEADER 39u
#define T_HEADER 62u
#define B_ENTRY 20u
#define T_ENTRY 39u

/* Indexed directly by the code, so the order must match the KELDRO_SIG_ values in the header. */
static const char *const kTexts[15] = {
    "Success",
    "The specified file was not found",
    "the specified file could not be open (access denied)",
    "Not enough memory to perform signature check",
    "Invalid parameter for signature check",
    "An unknown error occurred while performing signature check",
    "An external signature was found. This will be destroyed if we would sign the file",
    "No signature found",
    "The signature was not successfully decrypted",
    "The file was modified since signing",
    "A newer version of zvsign was found and could not be handled",
    "The signature found was encrypted with the developer key",
    "Writing signature failed",
    "Reading data from file failed",
    "Error loading external keyfile",
};

const char *keldro_signature_text(unsigned int code)
{
    return code < sizeof kTexts / sizeof kTexts[0] ? kTexts[code] : kTexts[KELDRO_SIG_UNKNOWN];
}

/* Returns a status, not a signature code: EINVAL for a null out, else whatever ks_assign reports. */
int keldro_signature_result_text(unsigned int code, KELDRO_STRING *out)
{
    if (out == NULL) {
        return EINVAL;
    }
    ks_release(out);
    return ks_assign(out, keldro_signature_text(code));
}

bool keldro_signature_accepted_with(unsigned int code, bool developer_keys)
{
    /* Code 11 comes from a trailer that passed the same checks as code 0 but was opened with a
       developer key, so only the caller's policy separates them. */
    return code == KELDRO_SIG_OK || (developer_keys && code == KELDRO_SIG_DEVELOPER_KEY);
}

bool keldro_signature_accepted(unsigned int code)
{
#ifdef KELDRO_DEVELOPER_KEYS
    return keldro_signature_accepted_with(code, true);
#else
    return keldro_signature_accepted_with(code, false);
#endif
}

/* ---- reading ---------------------------------------------------------------------------- */

static bool read_at(int fd, void *buffer, size_t length, uint64_t offset)
{
    /* Fills the whole buffer or fails. pread may deliver less than asked, so the loop continues
       from where it stopped. */
    unsigned char *to = buffer;
    while (length > 0) {
        ssize_t got = pread(fd, to, length, (off_t)offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        /* End of file counts as failure too, so a file that shrinks during the check gives a read
           error instead of stale buffer contents. */
        if (got <= 0) {
            return false;
        }
        to += got;
        length -= (size_t)got;
        offset += (uint64_t)got;
    }
    return true;
}

/* Built byte by byte, so p needs no alignment and the host's byte order does not matter. */
static uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t le16(const unsigned char *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

static int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

/* Most significant digit first; false on any other character. */
static bool hex_number(const unsigned char *p, size_t digits, uint32_t *out)
{
    /* Each digit shifts the value by four bits: "1A" gives 1, then 16 + 10 = 26. Eight digits fill
       the 32 bits exactly, so callers must not ask for more. On failure *out keeps its old value. */
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        int digit = hex_digit(p[i]);
        if (digit < 0) {
            return false;
        }
        value = value << 4 | (uint32_t)digit;
    }
    *out = value;
    return true;
}

/* Reads 2 * count characters. On failure out may already be partly written, so callers drop it. */
static bool hex_bytes(const unsigned char *p, size_t count, unsigned char *out)
{
    for (size_t i = 0; i < count; ++i) {
        uint32_t byte;
        if (!hex_number(p + 2 * i, 2, &byte)) {
            return false;
        }
        out[i] = (unsigned char)byte;
    }
    return true;
}

/* ---- RSA public-key operation ----------------------------------------------------------- */

/* The raw public-key operation on one 256-byte block: 0, or 8 when the block does not open with
 * the key. */
static unsigned int rsa_open(EVP_PKEY *key, const unsigned char block[BLOCK_BYTES], unsigned char record[BLOCK_BYTES])
{
    /* Stays in place unless the whole chain of calls below succeeds. */
    unsigned int code = KELDRO_SIG_NOT_DECRYPTED;
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key, NULL);
    size_t length = BLOCK_BYTES;
    /* Without padding OpenSSL returns the raw 256 bytes and checks no structure. A wrong key can
       therefore succeed here with meaningless bytes; the callers must test the record's contents.
       The 2048-bit test keeps the output within the record buffer. */
    if (context != NULL && EVP_PKEY_get_bits(key) == 2048 && EVP_PKEY_verify_recover_init(context) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) == 1 &&
        EVP_PKEY_verify_recover(context, record, &length, block, BLOCK_BYTES) == 1 && length == BLOCK_BYTES) {
        code = KELDRO_SIG_OK;
    }
    /* Accepts NULL, so a failed allocation needs no branch of its own. */
    EVP_PKEY_CTX_free(context);
    return code;
}

static bool md5_of(const unsigned char *data, size_t length, unsigned char out[16])
{
    unsigned int size = 0;
    return EVP_Digest(data, length, out, &size, EVP_md5(), NULL) == 1 && size == 16;
}

/* ---- covered bytes ---------------------------------------------------------------------- */

typedef struct {
    /* Half-open: start belongs to the range, end does not. */
    uint64_t start;
    uint64_t end;
} byte_range;

/* One check adds at most four ranges: three from the PE headers and the trailer's hole. */
#define MAX_RANGES 8

typedef struct {
    byte_range items[MAX_RANGES];
    size_t count;
} range_list;

static void range_add(range_list *list, uint64_t start, uint64_t end)
{
    /* Empty ranges are dropped here, so callers may pass a zero length. digest_covered depends on
       this: each stored range moves its position forward. */
    if (start < end && list->count < MAX_RANGES) {
        list->items[list->count++] = (byte_range){start, end};
    }
}

/* The ranges a PE file leaves out of its signature (CheckSum, certificate-table entry and the
 * table itself). 0 (also for files that are not PE or have fewer than five data directories),
 * 5 for malformed headers, 13 when reading fails. */
static unsigned int pe_exclusions(int fd, uint64_t size, range_list *out)
{
    unsigned char dos[64];
    if (!read_at(fd, dos, sizeof dos, 0)) {
        return KELDRO_SIG_READ_FAILED;
    }
    /* Without the "MZ" start nothing is left out and the whole content before the area is hashed. */
    if (dos[0] != 'M' || dos[1] != 'Z') {
        return KELDRO_SIG_OK;
    }
    /* Offset 60 of the DOS header holds the position of the PE signature. Held in 64 bits, so
       adding header sizes to a large value cannot wrap around the size checks. */
    uint64_t header = le32(dos + 60);
    unsigned char coff[24];
    if (header + sizeof coff > size) {
        return KELDRO_SIG_UNKNOWN;
    }
    if (!read_at(fd, coff, sizeof coff, header)) {
        return KELDRO_SIG_READ_FAILED;
    }
    if (memcmp(coff, "PE\0\0", 4) != 0) {
        return KELDRO_SIG_UNKNOWN;
    }
    /* SizeOfOptionalHeader: 16 bytes into the COFF header, which follows the 4-byte signature. */
    uint16_t optional_size = le16(coff + 20);
    if (optional_size == 0 || header + sizeof coff + optional_size > size) {
        return KELDRO_SIG_UNKNOWN;
    }
    /* Enough of the optional header for the directory count and the first five entries. */
    unsigned char optional[152] = {0};
    /* 152 bytes are just enough for the larger PE32+ layout: 112 + 5 * 8. */
    size_t wanted = optional_size < sizeof optional ? optional_size : sizeof optional;
    if (!read_at(fd, optional, wanted, header + sizeof coff)) {
        return KELDRO_SIG_READ_FAILED;
    }
    if (wanted < 2) {
        return KELDRO_SIG_UNKNOWN;
    }
    size_t count_at;
    size_t directories_at;
    /* The magic number tells PE32 (0x10B) from PE32+ (0x20B), whose directory count and
       directories sit 16 bytes later. */
    switch (le16(optional)) {
    case 0x10B:
        count_at = 92;
        directories_at = 96;
        break;
    case 0x20B:
        count_at = 108;
        directories_at = 112;
        break;
    default:
        return KELDRO_SIG_UNKNOWN;
    }
    if (wanted < count_at + 4) {
        return KELDRO_SIG_UNKNOWN;
    }
    /* Returns before any range is added, so for such a file CheckSum is hashed like all other
       bytes. */
    if (le32(optional + count_at) < 5) {
        return KELDRO_SIG_OK;
    }
    if (wanted < directories_at + 5 * 8) {
        return KELDRO_SIG_UNKNOWN;
    }
    /* The certificate table is the fifth directory, index 4: offset 96 + 32 = 128 in PE32, 144 in
       PE32+. */
    size_t entry = directories_at + 4 * 8;
    /* CheckSum lies 64 bytes into the optional header in both layouts, hence 24 + 64 = 88 from the
       PE signature. */
    range_add(out, header + 88, header + 92);
    range_add(out, header + sizeof coff + entry, header + sizeof coff + entry + 8);
    /* Unlike the other directories, this one holds a file offset and not a virtual address, so it
       can serve as a file range without mapping sections. */
    uint64_t table = le32(optional + entry);
    uint64_t table_size = le32(optional + entry + 4);
    if (table + table_size > size) {
        return KELDRO_SIG_UNKNOWN;
    }
    /* A file without certificates has zero for both values, which range_add ignores. */
    range_add(out, table, table + table_size);
    return KELDRO_SIG_OK;
}

typedef struct {
    /* Number of bytes hashed, with the excluded ranges already taken off. */
    uint64_t length;
    unsigned char md5[16];
    unsigned char sha256[32];
} covered_digest;

/* Count, MD5 and SHA-256 of [0, end) without the excluded ranges, in one pass. */
static unsigned int digest_covered(int fd, uint64_t end, const range_list *excluded, covered_digest *out)
{
    /* The three allocations are tested together below; a failure sets code, skips the loop and
       still reaches the common clean-up. */
    unsigned char *buffer = malloc(CHUNK);
    EVP_MD_CTX *md5 = EVP_MD_CTX_new();
    EVP_MD_CTX *sha = EVP_MD_CTX_new();
    unsigned int code = KELDRO_SIG_OK;
    if (buffer == NULL || md5 == NULL || sha == NULL) {
        code = KELDRO_SIG_NO_MEMORY;
    } else if (EVP_DigestInit_ex(md5, EVP_md5(), NULL) != 1 || EVP_DigestInit_ex(sha, EVP_sha256(), NULL) != 1) {
        code = KELDRO_SIG_UNKNOWN;
    }
    out->length = 0;
    /* With end 1000 and one range [200, 300), the loop hashes 0 to 200, jumps to 300 and hashes
       300 to 1000, giving a length of 900. */
    uint64_t position = 0;
    while (code == KELDRO_SIG_OK && position < end) {
        /* Skip an excluded range that holds position, else stop the run at the next one. */
        uint64_t stop = end;
        bool skipped = false;
        /* The full list is scanned on each pass, so ranges may be unsorted or overlap; a byte
           inside two of them is still skipped once. */
        for (size_t i = 0; i < excluded->count; ++i) {
            const byte_range *range = &excluded->items[i];
            if (range->start <= position && position < range->end) {
                position = range->end;
                skipped = true;
                break;
            }
            if (range->start > position && range->start < stop) {
                stop = range->start;
            }
        }
        /* Start over after a jump, since the new position may lie in another range or beyond end. */
        if (skipped) {
            continue;
        }
        /* stop is greater than position here, so at least one byte is read and the loop advances. */
        size_t length = stop - position < CHUNK ? (size_t)(stop - position) : CHUNK;
        if (!read_at(fd, buffer, length, position)) {
            code = KELDRO_SIG_READ_FAILED;
        } else if (EVP_DigestUpdate(md5, buffer, length) != 1 || EVP_DigestUpdate(sha, buffer, length) != 1) {
            code = KELDRO_SIG_UNKNOWN;
        }
        /* Also advanced after a failure, but the loop then ends through code, and callers use the
           length only with code 0. */
        position += length;
        out->length += length;
    }
    if (code == KELDRO_SIG_OK &&
        (EVP_DigestFinal_ex(md5, out->md5, NULL) != 1 || EVP_DigestFinal_ex(sha, out->sha256, NULL) != 1)) {
        code = KELDRO_SIG_UNKNOWN;
    }
    EVP_MD_CTX_free(md5);
    EVP_MD_CTX_free(sha);
    free(buffer);
    return code;
}

/* ---- the trailer ------------------------------------------------------------------------ */

typedef struct {
    char form;
    /* The area ends where the marker begins: area_start + area_length is the marker's offset. */
    uint64_t area_start;
    uint32_t area_length;
} trailer_place;

/* Finds the last end marker in the file's last SEARCH_WINDOW bytes and reads the fields before it. */
static unsigned int find_trailer(int fd, uint64_t size, trailer_place *out)
{
    size_t window = size < SEARCH_WINDOW ? (size_t)size : SEARCH_WINDOW;
    unsigned char *tail = malloc(window);
    if (tail == NULL) {
        return KELDRO_SIG_NO_MEMORY;
    }
    uint64_t base = size - window;
    if (!read_at(fd, tail, window, base)) {
        free(tail);
        return KELDRO_SIG_READ_FAILED;
    }
    /* One more than the last offset where the marker fits, because the loop condition decrements
       before the body runs. For a 64-byte window it starts at 49 and first tests 48, since 48 + 16
       = 64. */
    size_t at = window - MARKER_LENGTH + 1;
    /* Needed because at wraps to a huge value when the search passes offset 0, so at alone cannot
       tell that nothing matched. */
    bool found = false;
    while (at-- > 0) {
        if (tail[at] == TRAILER_MARKER[0] && memcmp(tail + at, TRAILER_MARKER, MARKER_LENGTH) == 0) {
            found = true;
            break;
        }
    }
    free(tail);
    if (!found) {
        return KELDRO_SIG_NOT_FOUND;
    }
    uint64_t marker = base + at;
    if (marker < 1) {
        return KELDRO_SIG_NOT_DECRYPTED;
    }
    unsigned char fields[T_FIELDS];
    /* The form letter stands directly before the marker and must be known first, as it decides how
       many field bytes to read. */
    if (!read_at(fd, fields + T_FIELDS - 1, 1, marker - 1)) {
        return KELDRO_SIG_READ_FAILED;
    }
    out->form = (char)fields[T_FIELDS - 1];
    if (out->form != 'B' && out->form != 'T') {
        return KELDRO_SIG_NOT_FOUND;
    }
    size_t field_length = out->form == 'B' ? B_FIELDS : T_FIELDS;
    if (marker < field_length) {
        return KELDRO_SIG_NOT_DECRYPTED;
    }
    /* Fields are placed at the buffer's end, so the form letter lands in the same byte for both
       forms; the binary form starts at 21 - 11 = 10. */
    unsigned char *f = fields + T_FIELDS - field_length;
    if (!read_at(fd, f, field_length, marker - field_length)) {
        return KELDRO_SIG_READ_FAILED;
    }
    uint32_t tail_extra;
    if (out->form == 'B') {
        /* Binary form: area length at 0, tail length at 5, letter at 10. The hexadecimal form has
           them at 0, 10 and 20. */
        out->area_length = le32(f);
        tail_extra = le32(f + 5);
    } else if (!hex_number(f, 8, &out->area_length) || !hex_number(f + 10, 8, &tail_extra)) {
        return KELDRO_SIG_NOT_DECRYPTED;
    }
    size_t header = out->form == 'B' ? B_HEADER : T_HEADER;
    /* The lower limit is 39 + 11 = 50 bytes for 'B' and 62 + 21 = 83 for 'T', so read_header can
       read its fixed offsets without further checks. The limit by marker keeps the subtraction
       below from wrapping. */
    if (tail_extra > MAX_GAP || out->area_length < header + field_length || out->area_length > marker ||
        out->area_length > SEARCH_WINDOW) {
        return KELDRO_SIG_NOT_DECRYPTED;
    }
    out->area_start = marker - out->area_length;
    /* After the marker come only the tail's bytes, and at most an older-form block; anything
     * else was added after signing. */
    uint64_t after = size - marker - MARKER_LENGTH;
    if (after == tail_extra) {
        return KELDRO_SIG_OK;
    }
    unsigned char last;
    if (!read_at(fd, &last, 1, size - 1)) {
        return KELDRO_SIG_READ_FAILED;
    }
    /* An older-form block is its stored bytes plus one letter, 257 for 'B' or 513 for 'T'. With a
       tail length of 3, a binary block must leave exactly 260 bytes after the marker. */
    if ((last == 'B' && after == tail_extra + BLOCK_BYTES + 1) ||
        (last == 'T' && after == tail_extra + 2 * BLOCK_BYTES + 1)) {
        return KELDRO_SIG_OK;
    }
    return KELDRO_SIG_MODIFIED;
}

typedef struct {
    /* Bytes between the end of the hole and the start of the area; they are hashed. */
    uint32_t gap;
    /* Size of the hole that is left out of the hash; 0 means there is none. */
    uint32_t length;
    uint32_t block_count;
} area_header;

static unsigned int read_header(const unsigned char *area, char form, area_header *out)
{
    /* A marker whose area does not start with the magic counts as no signature, not as a damaged
       one. */
    if (memcmp(area, AREA_MAGIC, AREA_MAGIC_LENGTH) != 0) {
        return KELDRO_SIG_NOT_FOUND;
    }
    /* The block count is one byte or two hexadecimal digits, so it is at most 255. */
    if (form == 'B') {
        out->gap = le32(area + 17);
        out->length = le32(area + 22);
        out->block_count = area[26];
    } else if (!hex_number(area + 18, 8, &out->gap) || !hex_number(area + 28, 8, &out->length) ||
               !hex_number(area + 36, 2, &out->block_count)) {
        return KELDRO_SIG_NOT_FOUND;
    }
    return out->gap > MAX_GAP ? KELDRO_SIG_NOT_DECRYPTED : KELDRO_SIG_OK;
}

typedef struct {
    uint32_t kind;
    uint32_t offset;
    /* Size of the decoded block; in the hexadecimal form twice as many characters are stored. */
    uint32_t size;
    char key;
} block_entry;

/* Does not check index: the caller must have made sure that the whole entry table fits the area.
   Binary entry 1, for example, starts at 39 + 20 = 59. */
static bool read_entry(const unsigned char *area, char form, size_t index, block_entry *out)
{
    if (form == 'B') {
        const unsigned char *e = area + B_HEADER + index * B_ENTRY;
        out->kind = e[0];
        out->offset = le32(e + 2);
        out->size = le32(e + 7);
        out->key = (char)e[11];
        return true;
    }
    const unsigned char *e = area + T_HEADER + index * T_ENTRY;
    out->key = (char)e[22];
    return hex_number(e, 2, &out->kind) && hex_number(e + 4, 8, &out->offset) && hex_number(e + 14, 8, &out->size);
}

/* Checks a record opened from a signature block: 0 with the payload (and its length) copied. */
static unsigned int read_record(const unsigned char record[BLOCK_BYTES], unsigned char payload[MAX_PAYLOAD_LENGTH],
                                uint32_t *payload_length)
{
    /* Record: 0, payload, MD5 of the payload, ..., payload length at 16 bytes before the end. */
    uint32_t length = le32(record + BLOCK_BYTES - 16);
    unsigned char md5[16];
    /* The length is tested first because the other tests use it as an offset. At the maximum of
       223 the MD5 ends at 1 + 223 + 16 = 240, just where the length field begins. The digest and
       the "ZVSIGN" prefix are what tell a proper record from the output of a wrong key. */
    if (length < PAYLOAD_LENGTH || length > MAX_PAYLOAD_LENGTH || !md5_of(record + 1, length, md5) ||
        memcmp(md5, record + 1 + length, 16) != 0 || memcmp(record + 1, "ZVSIGN", 6) != 0) {
        return KELDRO_SIG_NOT_DECRYPTED;
    }
    memcpy(payload, record + 1, length);
    *payload_length = length;
    return KELDRO_SIG_OK;
}

/* Opens the block with the keys of its letter's role; the first key whose record checks decides.
 * 0 with the payload, 8 when no trusted key opens it. */
static unsigned int open_block(const unsigned char *area, uint32_t area_length, char form, const block_entry *entry,
                               unsigned char payload[MAX_PAYLOAD_LENGTH], uint32_t *payload_length)
{
    keldro_key_id role;
    if (entry->key == 'P') {
        role = KELDRO_KEY_PRODUCTION;
    } else if (entry->key == 'D') {
        role = KELDRO_KEY_DEVELOPER;
    } else {
        return KELDRO_SIG_NOT_DECRYPTED;
    }
    /* The hexadecimal form spends 512 characters on the same 256 bytes. */
    size_t stored = form == 'B' ? BLOCK_BYTES : 2 * BLOCK_BYTES;
    /* The offset is compared before it is subtracted, so the remaining length cannot wrap. */
    if (entry->size != BLOCK_BYTES || entry->offset > area_length || area_length - entry->offset < stored) {
        return KELDRO_SIG_NOT_DECRYPTED;
    }
    unsigned char block[BLOCK_BYTES];
    if (form == 'B') {
        memcpy(block, area + entry->offset, BLOCK_BYTES);
    } else if (!hex_bytes(area + entry->offset, BLOCK_BYTES, block)) {
        return KELDRO_SIG_NOT_DECRYPTED;
    }
    unsigned char record[BLOCK_BYTES];
    size_t count = keldro_trusted_key_count(role);
    /* A role without keys gets its own code, so a build lacking key settings can be told from a
       block that no key opens. */
    if (count == 0) {
        return KELDRO_SIG_KEYFILE;
    }
    /* A role may have several keys, and the entry does not say which one signed, so each is tried
       until a record checks. */
    for (size_t i = 0; i < count; ++i) {
        if (rsa_open(keldro_trusted_key(role, i), block, record) == KELDRO_SIG_OK &&
            read_record(record, payload, payload_length) == KELDRO_SIG_OK) {
            return KELDRO_SIG_OK;
        }
    }
    return KELDRO_SIG_NOT_DECRYPTED;
}

/* Step 2 on an open, non-empty regular file of the given size. */
static unsigned int check_trailer(int fd, uint64_t size)
{
    if (size < MIN_FILE_SIZE || size >= MAX_FILE_SIZE) {
        return KELDRO_SIG_UNKNOWN;
    }
    range_list excluded = {.count = 0};
    /* Done before the marker search, so a malformed PE file gives code 5 even when it has no
       trailer at all. */
    unsigned int code = pe_exclusions(fd, size, &excluded);
    if (code != KELDRO_SIG_OK) {
        return code;
    }
    trailer_place place;
    code = find_trailer(fd, size, &place);
    if (code != KELDRO_SIG_OK) {
        return code;
    }
    /* find_trailer keeps this length between 50 bytes and SEARCH_WINDOW, so the request is neither
       empty nor unbounded. */
    unsigned char *area = malloc(place.area_length);
    if (area == NULL) {
        return KELDRO_SIG_NO_MEMORY;
    }
    if (!read_at(fd, area, place.area_length, place.area_start)) {
        free(area);
        return KELDRO_SIG_READ_FAILED;
    }
    area_header header;
    code = read_header(area, place.form, &header);
    size_t first = place.form == 'B' ? B_HEADER : T_HEADER;
    size_t entry_size = place.form == 'B' ? B_ENTRY : T_ENTRY;
    block_entry entry = {0};
    /* The table must fit before read_entry is called: two hexadecimal entries need 62 + 2 * 39 =
       140 bytes. With at most 255 entries the product cannot overflow. */
    if (code == KELDRO_SIG_OK && header.block_count == 0) {
        code = KELDRO_SIG_INVALID_PARAMETER;
    } else if (code == KELDRO_SIG_OK && first + header.block_count * entry_size > place.area_length) {
        code = KELDRO_SIG_NOT_DECRYPTED;
    }
    if (code == KELDRO_SIG_OK) {
        /* The first block of kind 3 decides; later blocks are not looked at. */
        code = KELDRO_SIG_NEWER_VERSION;
        /* If no entry has the known kind, the code set above stays and the trailer is reported as
           coming from a newer version. */
        for (size_t i = 0; i < header.block_count; ++i) {
            block_entry candidate;
            if (!read_entry(area, place.form, i, &candidate)) {
                code = KELDRO_SIG_NOT_DECRYPTED;
                break;
            }
            if (candidate.kind == SIGNED_KIND) {
                entry = candidate;
                code = KELDRO_SIG_OK;
                break;
            }
        }
    }
    unsigned char payload[MAX_PAYLOAD_LENGTH];
    uint32_t payload_length = 0;
    if (code == KELDRO_SIG_OK) {
        code = open_block(area, place.area_length, place.form, &entry, payload, &payload_length);
    }
    /* The header, the entry and the payload are copies, so nothing below needs the area any more. */
    free(area);
    if (code != KELDRO_SIG_OK) {
        return code;
    }
    /* The header may reserve a hole that ends gap bytes before the area. The header is not signed:
     * a payload that names the hole binds it, so it cannot be moved over changed bytes. A payload
     * of the first layout (78 bytes) names none, so nothing proves where its hole was signed: such
     * a trailer is accepted only without a hole. */
    if (payload_length >= BOUND_PAYLOAD_LENGTH &&
        (le32(payload + PAYLOAD_LENGTH) != header.gap || le32(payload + PAYLOAD_LENGTH + 4) != header.length)) {
        return KELDRO_SIG_MODIFIED;
    }
    if (payload_length < BOUND_PAYLOAD_LENGTH && header.length != 0) {
        return KELDRO_SIG_MODIFIED;
    }
    /* Added in 64 bits. This keeps both subtractions below from going under zero. */
    if ((uint64_t)header.gap + header.length > place.area_start) {
        return KELDRO_SIG_NOT_DECRYPTED;
    }
    /* With the area at 1000, a gap of 8 and a length of 100, the hole is [892, 992) and bytes 992
       to 999 are hashed. */
    uint64_t hole_end = place.area_start - header.gap;
    range_add(&excluded, hole_end - header.length, hole_end);
    covered_digest digest;
    /* Hashing stops where the area starts, because the area holds the signature itself and cannot
       be covered by it. */
    code = digest_covered(fd, place.area_start, &excluded, &digest);
    if (code != KELDRO_SIG_OK) {
        return code;
    }
    /* Payload layout: the prefix in bytes 0 to 5, the covered length at 6, the MD5 at 30 and the
       SHA-256 at 46, ending at 78. All three values must agree. */
    if (digest.length != le32(payload + 6) || memcmp(digest.md5, payload + 30, 16) != 0 ||
        memcmp(digest.sha256, payload + 46, 32) != 0) {
        return KELDRO_SIG_MODIFIED;
    }
    return entry.key == 'P' ? KELDRO_SIG_OK : KELDRO_SIG_DEVELOPER_KEY;
}

/* Step 3: whether the older one-block form at the end of the file is valid. */
static bool older_form_valid(int fd, uint64_t size)
{
    /* The last byte of the file names the form, and the block stands right before it. */
    unsigned char last;
    if (size == 0 || !read_at(fd, &last, 1, size - 1) || (last != 'B' && last != 'T')) {
        return false;
    }
    size_t stored = last == 'B' ? BLOCK_BYTES : 2 * BLOCK_BYTES;
    if (size < stored + 1) {
        return false;
    }
    /* Everything before the block is content, including a trailer if there is one. A file of 1257
       bytes ending in 'B' has 1257 - 256 - 1 = 1000 bytes of content. */
    uint64_t content = size - stored - 1;
    unsigned char raw[2 * BLOCK_BYTES];
    unsigned char block[BLOCK_BYTES];
    if (!read_at(fd, raw, stored, content)) {
        return false;
    }
    if (last == 'B') {
        memcpy(block, raw, BLOCK_BYTES);
    } else if (!hex_bytes(raw, BLOCK_BYTES, block)) {
        return false;
    }
    unsigned char record[BLOCK_BYTES];
    bool opened = false;
    size_t count = keldro_trusted_key_count(KELDRO_KEY_OLDER);
    /* Record: 0, the masked content length, the content's MD5 as four int32. */
    for (size_t i = 0; i < count && !opened; ++i) {
        /* The unmasked length serves as the test for the right key. The loop stops at the first
           match, so record still holds that key's output when the MD5 is compared below. */
        opened = rsa_open(keldro_trusted_key(KELDRO_KEY_OLDER, i), block, record) == KELDRO_SIG_OK &&
                 (le32(record + 1) ^ OLDER_LENGTH_MASK) == content;
    }
    if (!opened) {
        return false;
    }
    /* No ranges are left out in this form, not even the PE fields. */
    range_list none = {.count = 0};
    covered_digest digest;
    return digest_covered(fd, content, &none, &digest) == KELDRO_SIG_OK && memcmp(digest.md5, record + 5, 16) == 0;
}

/* The operating system's code-signing service has no counterpart for these files on Linux: every
 * file counts as not signed there and the check goes on with the trailer. */
typedef enum { CODE_SIGNATURE_NOT_SIGNED, CODE_SIGNATURE_VALID } code_signature_state;

static code_signature_state platform_code_signature(const char *path)
{
    (void)path;
    return CODE_SIGNATURE_NOT_SIGNED;
}

static unsigned int check_open_file(int fd, int kind)
{
    struct stat info;
    /* Directories, devices, pipes and empty files end here, so later steps can rely on a fixed
       size and on positioned reads. */
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        return KELDRO_SIG_READ_FAILED;
    }
    uint64_t size = (uint64_t)info.st_size;
    unsigned int code = check_trailer(fd, size);
    /* A valid older form replaces any other result of the trailer check, including 11 for a
       developer key. */
    if (code != KELDRO_SIG_OK && (kind == KELDRO_SIG_KIND_OLDER_1 || kind == KELDRO_SIG_KIND_OLDER_2) &&
        older_form_valid(fd, size)) {
        return KELDRO_SIG_OK;
    }
    return code;
}

/* kind is not validated: a value other than the two older kinds just leaves the older form out. */
unsigned int keldro_signature_check_fd(int fd, int kind)
{
    if (fd < 0) {
        return KELDRO_SIG_INVALID_PARAMETER;
    }
    return check_open_file(fd, kind);
}

unsigned int keldro_signature_check(const KELDRO_STRING *path, int kind)
{
    if (path == NULL || ks_empty(path)) {
        return KELDRO_SIG_INVALID_PARAMETER;
    }
    char *copy = strdup(ks_text(path));
    if (copy == NULL) {
        return KELDRO_SIG_INVALID_PARAMETER;
    }
    if (platform_code_signature(copy) == CODE_SIGNATURE_VALID) {
        free(copy);
        return KELDRO_SIG_OK;
    }
    unsigned int code;
    struct stat info;
    int fd = -1;
    /* Only a missing path is decided here; other stat failures go on to open, whose error then
       picks the code. O_NONBLOCK there keeps a FIFO without a writer from blocking the call before
       check_open_file can refuse it. */
    if (stat(copy, &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        code = KELDRO_SIG_FILE_NOT_FOUND;
    } else if ((fd = open(copy, O_RDONLY | O_CLOEXEC | O_NONBLOCK)) < 0) {
        /* ENOENT can still occur if the file disappears after stat. All other open errors are
           reported as access denied. */
        code = errno == ENOENT ? KELDRO_SIG_FILE_NOT_FOUND : KELDRO_SIG_ACCESS_DENIED;
    } else {
        code = check_open_file(fd, kind);
        /* This descriptor was opened here and is closed here, whereas keldro_signature_check_fd
           leaves its caller's open. */
        close(fd);
    }
    free(copy);
    return code;
}
