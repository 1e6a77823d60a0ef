/* The public keys this build trusts. They come from the build's key settings as PEM text (see
 * the generated keldro_trusted_keys.c); no key is built into the sources, so a build without a
 * configured key trusts nothing. */
#include "signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <pthread.h>

enum { KEYS_PER_ROLE = 8 };

typedef struct {
    EVP_PKEY *keys[KEYS_PER_ROLE];
    size_t count;
} key_set;

static key_set g_sets[3];
static pthread_once_t g_once = PTHREAD_ONCE_INIT;

/* Only RSA-2048 keys can open a signature block; others are left out. Kept for the process. */
static void parse_set(const char *pem, key_set *set)
{
    if (pem == NULL || pem[0] == '\0') {
        return;
    }
    BIO *bio = BIO_new_mem_buf(pem, -1);
    if (bio == NULL) {
        return;
    }
    EVP_PKEY *key;
    while (set->count < KEYS_PER_ROLE && (key = PEM_read_bio_PUBKEY(bio, NULL, NULL, NULL)) != NULL) {
        if (EVP_PKEY_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) == 2048) {
            set->keys[set->count++] = key;
        } else {
            EVP_PKEY_free(key);
        }
    }
    BIO_free(bio);
    ERR_clear_error(); /* the end of the text reads as "no start line" */
}

static void parse_all(void)
{
    parse_set(keldro_production_keys_pem, &g_sets[KELDRO_KEY_PRODUCTION]);
    parse_set(keldro_developer_keys_pem, &g_sets[KELDRO_KEY_DEVELOPER]);
    parse_set(keldro_older_keys_pem, &g_sets[KELDRO_KEY_OLDER]);
}

size_t keldro_trusted_key_count(keldro_key_id id)
{
    pthread_once(&g_once, parse_all);
    return (unsigned)id < 3 ? g_sets[id].count : 0;
}

EVP_PKEY *keldro_trusted_key(keldro_key_id id, size_t index)
{
    pthread_once(&g_once, parse_all);
    return (unsigned)id < 3 && index < g_sets[id].count ? g_sets[id].keys[index] : NULL;
}
