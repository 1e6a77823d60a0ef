/* Signature check of the engine vendor's files: the signature trailer at the end of a file
 * ('B' binary or 'T' hexadecimal form), signed with the production or the developer key, and the
 * older one-block form. The check never changes the file; every failure is a result code. */
#ifndef KELDRO_SIGNATURE_H
#define KELDRO_SIGNATURE_H

#include "frame.h"

#include <stdbool.h>
#include <stddef.h>

enum {
    KELDRO_SIG_OK = 0,
    KELDRO_SIG_FILE_NOT_FOUND = 1,
    KELDRO_SIG_ACCESS_DENIED = 2,
    KELDRO_SIG_NO_MEMORY = 3,
    KELDRO_SIG_INVALID_PARAMETER = 4,
    KELDRO_SIG_UNKNOWN = 5,
    KELDRO_SIG_EXTERNAL_SIGNATURE = 6,
    KELDRO_SIG_NOT_FOUND = 7,
    KELDRO_SIG_NOT_DECRYPTED = 8,
    KELDRO_SIG_MODIFIED = 9,
    KELDRO_SIG_NEWER_VERSION = 10,
    KELDRO_SIG_DEVELOPER_KEY = 11,
    KELDRO_SIG_WRITE_FAILED = 12,
    KELDRO_SIG_READ_FAILED = 13,
    KELDRO_SIG_KEYFILE = 14
};

/* Kinds that also accept the older one-block form. */
#define KELDRO_SIG_KIND_OLDER_1 1
#define KELDRO_SIG_KIND_OLDER_2 2

/* Checks the file at path. 4 for an absent or empty path (the file system is not touched);
 * otherwise 0 for a valid production trailer or older form (kinds 1 and 2 only), 11 for a valid
 * developer trailer without a valid older form, else the trailer search's code. */
KELDRO_HIDDEN unsigned int keldro_signature_check(const KELDRO_STRING *path, int kind);
/* The same on a file already open for reading (the caller keeps the descriptor; its offset is
 * not used). */
KELDRO_HIDDEN unsigned int keldro_signature_check_fd(int fd, int kind);

/* The table's text of a code (0 to 14; any other code gives the text of 5). */
KELDRO_HIDDEN const char *keldro_signature_text(unsigned int code);
/* The same as a new library string in *out (released first). Status 0, or 12 without memory. */
KELDRO_HIDDEN int keldro_signature_result_text(unsigned int code, KELDRO_STRING *out);

/* Whether a check's result lets the file be trusted: 0 always, 11 only when developer_keys. */
KELDRO_HIDDEN bool keldro_signature_accepted_with(unsigned int code, bool developer_keys);
/* keldro_signature_accepted_with for this build (developer keys only with KELDRO_DEVELOPER_KEYS). */
KELDRO_HIDDEN bool keldro_signature_accepted(unsigned int code);

/* The public keys of each role this build trusts (RSA-2048, exponent 65,537), parsed once from the
 * PEM texts the build embeds (keldro_*_keys_pem, generated from the key settings). A role may have
 * none: nothing signed for it then verifies. */
typedef enum { KELDRO_KEY_PRODUCTION, KELDRO_KEY_DEVELOPER, KELDRO_KEY_OLDER } keldro_key_id;
typedef struct evp_pkey_st EVP_PKEY;
KELDRO_HIDDEN size_t keldro_trusted_key_count(keldro_key_id id);
KELDRO_HIDDEN EVP_PKEY *keldro_trusted_key(keldro_key_id id, size_t index);
KELDRO_HIDDEN extern const char keldro_production_keys_pem[];
KELDRO_HIDDEN extern const char keldro_developer_keys_pem[];
KELDRO_HIDDEN extern const char keldro_older_keys_pem[];

#endif
