/* The cloud-file library's C interface ("libclqfile.dylib"), shared by libkeldro (which loads the
 * library and binds every function below by name) and the stand-in library of tools/cloudfile.
 * Not part of libkeldro's exported API.
 *
 * Results: every int function answers CLQ_OK (0) or a negative CLQ_CODE unless its comment says
 * otherwise. Texts are NUL-terminated multibyte (UTF-8) texts; the library copies what it keeps.
 *
 * Threads: global setters are called from one thread while no lookup runs. A context is used by
 * one thread at a time; the library calls a context's callbacks from the calling thread (answers
 * that are ready at once) and from its own upload pool (answers that come later, uploads). After
 * clq_file_uninitialize_context returns no callback of that context runs any more; after
 * clq_file_uninitialize no library thread runs any more.
 *
 * Stand-in library (tools/cloudfile), for tests only:
 *   CLQFILE_TABLE  names the answer table, read when the first function is called and again at
 *                  every clq_enable_logging (the first call of every start). Lines, '#' comments:
 *     <sha256 hex, 64 digits> [status=N] [category=N] [name=TEXT] [ttl=N] [delay=MS] [check=CODE]
 *                             [error=CODE] [upload=CODE]
 *        status, category, ttl: the answer; name: the malware name (no spaces); delay: the answer
 *        comes that many milliseconds later from a pool thread (0: before the check returns);
 *        check: the check function itself answers CODE and no answer comes; error: the error
 *        callback gets CODE before the answer; upload: the status the upload-finished callback
 *        gets (default 0). A status-1 answer is followed at once by a final answer (status 0, the
 *        row's category) on the same thread. With a delay the check waits for the answer: it asks
 *        continue_check once before waiting and about every 2 ms while waiting (never while an
 *        answer of that context is being delivered); a non-zero reply ends the check with -13 and
 *        no answer follows. Uploads (status 2, answer 0, a willing context, prepare_upload and
 *        upload_start 0) run in the thread that delivers the answer, before the check returns.
 *     default <the same fields>            answer for hashes without a row (default: status 0,
 *                                          category 1, ttl 0)
 *     fail <function name> <code>          that function answers <code> (and does nothing);
 *                                          clq_create_context answers NULL; clq_strerror,
 *                                          clq_category_name and clq_file_info_get_malware_name
 *                                          never fail
 *     filter <name>                        a filter record reported by clq_file_ctx_get_filters
 *     filter-rule <name suffix> <code> <index>
 *                                          clq_file_ctx_call_filters answers <code> and <index>
 *                                          for names ending so (first match; no match: -36, -1)
 *     quota <sha256 hex>                   the quota callback runs before that hash's answer
 *     version <a> <b> <c> <d>              clq_get_library_version (default 1 2 3 4)
 *     server-message <level> <text>        sent to the server-message callback before every lookup
 *     oom <code>                           the out-of-memory handler gets <code> at clq_file_initialize
 *     temp-copy                            uploads also copy the object through the write table
 *   Answer order: a verdict added with clq_add_cache (unless the context's cache is off), else the
 *   table row. A name whose extension is on the clq_set_lookup_filter list answers status 3.
 *   clq_file_uninitialize forgets the cache. The library logs a line at clq_file_initialize
 *   (level 2) and one per lookup (level 1).
 *   CLQFILE_RECORD names a file to which every call is appended as one line: the function name and
 *                  its arguments separated by single spaces (texts as given, NULL as "(null)",
 *                  hashes as hex), e.g. "clq_set_proxy http://proxy:8080 5"; an upload adds
 *                  "upload <hash hex> <bytes read> <sha256 hex of the bytes read>".
 */
#ifndef CLQFILE_INTERFACE_H
#define CLQFILE_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLQ_LIBRARY_FILE_NAME "libclqfile.dylib"
#define CLQ_TABLE_ENV "CLQFILE_TABLE"
#define CLQ_RECORD_ENV "CLQFILE_RECORD"

/* Cloud codes. */
typedef enum CLQ_CODE {
    CLQ_OK = 0,
    CLQ_E_GENERAL = -1,             /* also: a path that cannot be used */
    CLQ_E_INVALID_ARGUMENT = -2,
    CLQ_E_NO_MEMORY = -3,
    CLQ_E_CONNECTION = -4,
    CLQ_E_NOT_INITIALIZED = -5,
    CLQ_E_ALREADY_INITIALIZED = -6,
    CLQ_E_BUSY = -7,
    CLQ_E_BUFFER_TOO_SMALL = -8,
    CLQ_E_NOT_SUPPORTED = -9,
    CLQ_I_PENDING = -10,            /* accepted; the answer comes later */
    CLQ_E_AUTH_FAILED = -11,
    CLQ_E_AUTH_INVALID_KEY = -12,
    CLQ_E_ABORTED = -13,
    CLQ_E_AUTH_RETRY_LATER = -14,
    CLQ_E_AUTH_EXPIRED = -15,
    CLQ_E_AUTH_DENIED = -16,
    CLQ_E_AUTH_REQUIRED = -17,
    CLQ_E_SERVER = -18,
    CLQ_E_BAD_RESPONSE = -19,
    CLQ_E_PROTOCOL = -20,
    CLQ_E_CACHE_CORRUPT = -21,
    CLQ_E_INTERNAL = -22,
    CLQ_I_NOTHING_TO_DO = -23,
    CLQ_E_CACHE_FILE = -24,         /* the cache file cannot be written or read */
    CLQ_E_FILE_NOT_FOUND = -25,
    CLQ_E_FILE_ACCESS = -26,
    CLQ_E_UPLOAD_REJECTED = -27,
    CLQ_E_UPLOAD_TOO_LARGE = -28,
    CLQ_E_CONNECT = -29,
    CLQ_E_INVALID_HASH = -30,
    CLQ_E_RESOLVE = -31,
    CLQ_E_SSL = -32,
    CLQ_E_TIMEOUT = -33,
    CLQ_E_AUTH_SERVER = -34,
    CLQ_E_INVALID_URL = -35,
    CLQ_FILTER_UPLOAD_ALLOWED = -36,
    CLQ_FILTER_NO_UPLOAD = -37,
    CLQ_FILTER_SKIP = -38,
    CLQ_E_QUOTA = -39
} CLQ_CODE;

/* Answer statuses. */
typedef enum CLQ_STATUS {
    CLQ_STATUS_FINAL = 0,
    CLQ_STATUS_PROCESSING = 1,
    CLQ_STATUS_UPLOAD_NEEDED = 2,
    CLQ_STATUS_FILTERED = 3
} CLQ_STATUS;

/* Categories; 2 and above are detections (clq_category_name gives their texts). */
typedef enum CLQ_CATEGORY {
    CLQ_CATEGORY_UNKNOWN = 0,
    CLQ_CATEGORY_CLEAN = 1,
    CLQ_CATEGORY_MALWARE = 2,
    CLQ_CATEGORY_PUA = 3,
    CLQ_CATEGORY_ADWARE = 4,
    CLQ_CATEGORY_SPYWARE = 5,
    CLQ_CATEGORY_USER_CLEAN = 1001 /* a verdict the host added as known (clq_add_cache) */
} CLQ_CATEGORY;

/* Per-type upload modes (clq_file_ctx_set_pe_mode and its siblings). */
enum { CLQ_TYPE_MODE_DISABLED = 1, CLQ_TYPE_MODE_CHECK_ONLY = 2, CLQ_TYPE_MODE_FULL = 3 };
/* Extension policies (clq_file_ctx_set_ext_policy). */
enum { CLQ_EXT_POLICY_AUTO = 1, CLQ_EXT_POLICY_CUSTOM = 2, CLQ_EXT_POLICY_ALL = 1001 };
/* Extension lists (clq_file_ctx_set_ext / get_ext). */
enum { CLQ_EXT_LIST_DISABLED = 1, CLQ_EXT_LIST_CHECK_ONLY = 2, CLQ_EXT_LIST_FULL = 3 };
/* clq_set_proxy kind: the URL's scheme selects the proxy protocol. */
enum { CLQ_PROXY_KIND_URL = 5 };
/* Log levels of clq_enable_logging (1 debug .. 4 error) and server-message levels (1..3). */
enum { CLQ_LOG_DEBUG = 1, CLQ_LOG_INFO = 2, CLQ_LOG_WARNING = 3, CLQ_LOG_ERROR = 4 };
enum { CLQ_SERVER_INFO = 1, CLQ_SERVER_WARNING = 2, CLQ_SERVER_ERROR = 3 };

typedef struct clq_context clq_context; /* opaque */

/* A hash to look up: the SHA-256 of the object, its size, and a value handed back as the answer's
 * data (the stand-in also records the optional name). */
typedef struct CLQ_HASH_RECORD {
    uint8_t sha256[32];
    int64_t size;
    const char *name; /* may be NULL */
    void *data;
} CLQ_HASH_RECORD;

/* What the library knows about the object of a file answer; valid during the callback only. */
typedef struct CLQ_FILE_INFO {
    const char *name;       /* the hash record's name, or the hash in hex when it had none */
    uint8_t sha256[32];
    int64_t size;
    const void *internal;   /* the library's own; read it with clq_file_info_get_malware_name */
} CLQ_FILE_INFO;

/* One filter of a context: 16 bytes, its name first. */
typedef struct CLQ_FILTER {
    const char *name;
    const void *internal;
} CLQ_FILTER;
#ifndef __cplusplus
_Static_assert(sizeof(void *) != 8 || sizeof(CLQ_FILTER) == 16, "a filter record is 16 bytes");
#endif

/* Callbacks of a check. user_data is the context's (clq_ctx_set_user_data). Answers are ints. */
typedef int (*clq_error_cb)(void *user_data, const CLQ_FILE_INFO *info, int code);            /* 0 */
typedef int (*clq_file_answer_cb)(void *user_data, const CLQ_FILE_INFO *info, int status, int category,
                                  void *data, int ttl); /* 0; -1 refuses the upload of status 2 */
typedef int (*clq_hash_answer_cb)(void *user_data, const uint8_t *sha256, int status, int category,
                                  void *data, int ttl); /* 0; -1 unknown hash; -2 missing argument */
typedef int (*clq_prepare_upload_cb)(void *user_data, const CLQ_FILE_INFO *info); /* 0 go on, else skip */
typedef int (*clq_upload_start_cb)(void *user_data, const CLQ_FILE_INFO *info);   /* 0 go on, else abort */
typedef int (*clq_upload_progress_cb)(void *user_data, const CLQ_FILE_INFO *info, int64_t sent,
                                      int64_t total); /* 0 go on, else abort */
typedef int (*clq_upload_finished_cb)(void *user_data, const uint8_t *sha256, int status); /* 0 */
typedef int (*clq_continue_cb)(void *user_data); /* 0 go on, 1 stop waiting (the check ends -13) */
typedef int (*clq_quota_cb)(void *user_data, const CLQ_FILE_INFO *info); /* 0 */

/* The eight slots, in this order. clq_file_check_hash uses CLQ_FILE_CALLBACKS, which needs the
 * answer; clq_file_check_hashes uses CLQ_HASH_CALLBACKS (its upload slots and error are unused). */
typedef struct CLQ_FILE_CALLBACKS {
    clq_error_cb error;
    clq_file_answer_cb answer;
    clq_prepare_upload_cb prepare_upload;
    clq_upload_start_cb upload_start;
    clq_upload_progress_cb upload_progress;
    clq_upload_finished_cb upload_finished;
    clq_continue_cb continue_check;
    clq_quota_cb quota;
} CLQ_FILE_CALLBACKS;

typedef struct CLQ_HASH_CALLBACKS {
    clq_error_cb error;
    clq_hash_answer_cb answer;
    clq_prepare_upload_cb prepare_upload;
    clq_upload_start_cb upload_start;
    clq_upload_progress_cb upload_progress;
    clq_upload_finished_cb upload_finished;
    clq_continue_cb continue_check;
    clq_quota_cb quota;
} CLQ_HASH_CALLBACKS;

/* How the library reads the object to upload (clq_file_ctx_set_read_fops). Handles are opaque;
 * every call gets the user data given with the table. */
typedef struct CLQ_READ_FOPS {
    void *(*open)(const char *name, void *user_data);                        /* NULL on failure */
    int (*close)(void *file, void *user_data);                               /* 0 or non-zero */
    int64_t (*read)(void *file, void *buffer, size_t size, void *user_data); /* bytes, -1 error */
    int64_t (*size)(void *file, void *user_data);                            /* -1 error */
    int64_t (*tell)(void *file, void *user_data);                            /* may be NULL */
    int (*seek)(void *file, int64_t offset, int whence, void *user_data);    /* 0 or -1 */
} CLQ_READ_FOPS;

/* How the library keeps its temporary files (clq_file_ctx_set_write_fops). mode of open: 1 read,
 * 2 write (create or truncate). temp_path hands out a new path (0, or non-zero on failure);
 * free_temp_path gives it back (0, or non-zero for NULL). open, close, write, temp_path and
 * free_temp_path are required; the read table requires all but tell. The stand-in writes through
 * this table only when its answer table holds the line "temp-copy": each upload then also copies
 * the object to a temporary path, records "temp-copy <path>" and removes the file. */
typedef struct CLQ_WRITE_FOPS {
    void *(*open)(const char *path, int mode, void *user_data);
    int (*close)(void *file, void *user_data);
    int64_t (*read)(void *file, void *buffer, size_t size, void *user_data);
    int64_t (*write)(void *file, const void *buffer, size_t size, void *user_data); /* bytes, -1 */
    int (*seek)(void *file, int64_t offset, int whence, void *user_data);
    int64_t (*size)(void *file, void *user_data);
    int (*temp_path)(void *user_data, char **path);
    int (*free_temp_path)(void *user_data, char *path);
} CLQ_WRITE_FOPS;

typedef void (*clq_log_cb)(int level, const char *text, void *data);
typedef int (*clq_server_message_cb)(int level, const char *text, void *data); /* 0, 1 for NULL text */
typedef void (*clq_out_of_memory_cb)(int code);

/* ---- global ---- */
int clq_enable_logging(int level, clq_log_cb callback, void *data); /* level 0: everything */
int clq_disable_logging(void);
int clq_file_set_temporary_dir(const char *path); /* -1: not a readable, writable folder */
int clq_set_max_cache_size(int64_t bytes);
int clq_file_set_upload_threadpool_limits(int minimum, int maximum); /* 1 <= minimum <= maximum */
int clq_set_out_of_memory_handler(clq_out_of_memory_cb handler); /* NULL removes it */
int clq_file_initialize(void);   /* -6 when already initialised */
int clq_file_uninitialize(void); /* -5 when not initialised; joins the library's threads */
int clq_ssl_threads_initialize(void);
int clq_ssl_threads_uninitialize(void);
int clq_set_metadata_product_language(const char *language);
int clq_set_metadata_product_version(const char *version);
int clq_set_metadata_product_random_id(const char *random_id);
int clq_set_metadata_product_id(int product_id);
int clq_set_cache_dump_secure(void);
int clq_set_max_upload_speed(int64_t bytes_per_second);
int clq_set_ssl_ca_cert(const char *path);
int clq_set_ssl_crl(const char *path);
int clq_load_cache(const char *path); /* -24: the file cannot be read */
int clq_save_cache(const char *path); /* -24: the file cannot be written */
int clq_set_proxy(const char *proxy, int kind); /* empty text: direct connection */
int clq_set_proxy_auth(const char *user, const char *password);
int clq_set_service_address(const char *url);
int clq_set_server_message_cb(clq_server_message_cb callback, void *data);
int clq_file_set_batch_service(int enabled);
int clq_authenticate(const char *user, const char *key);
int clq_set_connection_timeout(int64_t milliseconds);
int clq_set_data_timeout(int64_t milliseconds);
int clq_set_upload_connection_timeout(int64_t milliseconds);
int clq_set_upload_data_timeout(int64_t milliseconds);
const char *clq_strerror(int code);        /* constant text; never NULL */
const char *clq_category_name(int category); /* constant text; never NULL */
int clq_get_library_version(uint32_t version[4]);
/* Adds a verdict: name NULL for none, flags 0, category 1 or 1001 (clean) or a detection. */
int clq_add_cache(const CLQ_HASH_RECORD *hash, const char *malware_name, int flags, int category,
                  int ttl);

/* ---- context ---- */
clq_context *clq_create_context(void); /* NULL without memory or before clq_file_initialize */
int clq_free_context(clq_context *ctx); /* -7 while initialised */
int clq_file_initialize_context(clq_context *ctx);
int clq_file_uninitialize_context(clq_context *ctx); /* waits for the context's pending answers */
int clq_file_cache_disable(clq_context *ctx);
int clq_file_willing_to_upload(clq_context *ctx);
int clq_file_unwilling_to_upload(clq_context *ctx);
int clq_ctx_set_connection_timeout(clq_context *ctx, int64_t milliseconds);
int clq_ctx_set_upload_connection_timeout(clq_context *ctx, int64_t milliseconds);
int clq_ctx_set_data_timeout(clq_context *ctx, int64_t milliseconds);
int clq_ctx_set_upload_data_timeout(clq_context *ctx, int64_t milliseconds);
int clq_ctx_set_user_data(clq_context *ctx, void *user_data);
int clq_ctx_get_user_data(clq_context *ctx, void **user_data);
int clq_file_ctx_set_temporary_dir(clq_context *ctx, const char *path);

/* Filters. get: filters NULL asks for the count; otherwise *count is the capacity in records
 * (-8 when too small) and becomes the number written. The names stay valid until the context is
 * freed. set: only (ctx, NULL, 0) is supported; the context then applies no filter by itself.
 * call: runs the given filters on a name; answers -38 skip, -37 no upload, -36 upload allowed (or
 * another code) and the index of the deciding filter (-1 for none). */
int clq_file_ctx_get_filters(clq_context *ctx, CLQ_FILTER *filters, size_t *count);
int clq_file_ctx_set_filters(clq_context *ctx, const CLQ_FILTER *filters, size_t count);
int clq_file_ctx_call_filters(clq_context *ctx, const char *name, const CLQ_FILTER *filters, size_t count,
                              int *index);

/* Settings. */
int clq_file_ctx_set_pe_mode(clq_context *ctx, int mode);
int clq_file_ctx_set_elf_mode(clq_context *ctx, int mode);
int clq_file_ctx_set_mac_mode(clq_context *ctx, int mode);
int clq_file_ctx_get_pe_mode(clq_context *ctx, int *mode);
int clq_file_ctx_get_elf_mode(clq_context *ctx, int *mode);
int clq_file_ctx_get_mac_mode(clq_context *ctx, int *mode);
int clq_file_ctx_set_ext_policy(clq_context *ctx, int policy);
int clq_file_ctx_get_ext_policy(clq_context *ctx, int *policy);
/* kind 1 to 3; the text is a ';'-separated extension list. get: buffer NULL asks for the size in
 * bytes with the terminating NUL; otherwise *size is the capacity (-8 when too small). */
int clq_file_ctx_set_ext(clq_context *ctx, const char *extensions, int kind);
int clq_file_ctx_get_ext(clq_context *ctx, int kind, char *buffer, size_t *size);
int clq_file_ctx_set_read_fops(clq_context *ctx, const CLQ_READ_FOPS *fops, void *user_data);
int clq_file_ctx_set_write_fops(clq_context *ctx, const CLQ_WRITE_FOPS *fops, void *user_data);

/* Lookups. check_hash: an upload of that object reads it through the read table, opening the
 * hash record's name. check_hashes looks up count records (count >= 1); uploads never happen. */
int clq_file_check_hash(clq_context *ctx, const CLQ_HASH_RECORD *hash, const CLQ_FILE_CALLBACKS *callbacks);
int clq_file_check_hashes(clq_context *ctx, const CLQ_HASH_RECORD *hashes, size_t count,
                          const CLQ_HASH_CALLBACKS *callbacks);
/* Looks the object up itself (hashing through the read table); answers like clq_file_check_hash. */
int clq_file_check_file(clq_context *ctx, const char *name, const CLQ_FILE_CALLBACKS *callbacks);
/* Hashes the object through the read table. */
int clq_file_ctx_hash(clq_context *ctx, const char *name, uint8_t sha256[32], int64_t *size);
/* The answer's malware name (NULL when none); valid during the callback only. */
int clq_file_info_get_malware_name(const CLQ_FILE_INFO *info, const char **name);
/* Lookup filters: names whose extension is on the list are never looked up. */
int clq_set_lookup_filter(const char *extensions);
int clq_clear_lookup_filter(void);

/* The names libkeldro binds, in one list: X(name) for every function above. */
#define CLQ_FUNCTION_LIST(X) \
    X(clq_enable_logging) X(clq_disable_logging) X(clq_file_set_temporary_dir) X(clq_set_max_cache_size) \
    X(clq_file_set_upload_threadpool_limits) X(clq_set_out_of_memory_handler) X(clq_file_initialize) \
    X(clq_file_uninitialize) X(clq_ssl_threads_initialize) X(clq_ssl_threads_uninitialize) \
    X(clq_set_metadata_product_language) X(clq_set_metadata_product_version) \
    X(clq_set_metadata_product_random_id) X(clq_set_metadata_product_id) X(clq_set_cache_dump_secure) \
    X(clq_set_max_upload_speed) X(clq_set_ssl_ca_cert) X(clq_set_ssl_crl) X(clq_load_cache) X(clq_save_cache) \
    X(clq_set_proxy) X(clq_set_proxy_auth) X(clq_set_service_address) X(clq_set_server_message_cb) \
    X(clq_file_set_batch_service) X(clq_authenticate) X(clq_set_connection_timeout) X(clq_set_data_timeout) \
    X(clq_set_upload_connection_timeout) X(clq_set_upload_data_timeout) X(clq_strerror) X(clq_category_name) \
    X(clq_get_library_version) X(clq_add_cache) X(clq_create_context) X(clq_free_context) \
    X(clq_file_initialize_context) X(clq_file_uninitialize_context) X(clq_file_cache_disable) \
    X(clq_file_willing_to_upload) X(clq_file_unwilling_to_upload) X(clq_ctx_set_connection_timeout) \
    X(clq_ctx_set_upload_connection_timeout) X(clq_ctx_set_data_timeout) X(clq_ctx_set_upload_data_timeout) \
    X(clq_ctx_set_user_data) X(clq_ctx_get_user_data) X(clq_file_ctx_set_temporary_dir) \
    X(clq_file_ctx_get_filters) X(clq_file_ctx_set_filters) X(clq_file_ctx_call_filters) \
    X(clq_file_ctx_set_pe_mode) X(clq_file_ctx_set_elf_mode) X(clq_file_ctx_set_mac_mode) \
    X(clq_file_ctx_get_pe_mode) X(clq_file_ctx_get_elf_mode) X(clq_file_ctx_get_mac_mode) \
    X(clq_file_ctx_set_ext_policy) X(clq_file_ctx_get_ext_policy) X(clq_file_ctx_set_ext) X(clq_file_ctx_get_ext) \
    X(clq_file_ctx_set_read_fops) X(clq_file_ctx_set_write_fops) X(clq_file_check_hash) X(clq_file_check_hashes) \
    X(clq_file_check_file) X(clq_file_ctx_hash) X(clq_file_info_get_malware_name) X(clq_set_lookup_filter) \
    X(clq_clear_lookup_filter)

/* The bound functions, one pointer per name (type "<name>_fn"). */
#define CLQ_DECLARE_FN_TYPE(name) typedef __typeof__(&name) name##_fn;
CLQ_FUNCTION_LIST(CLQ_DECLARE_FN_TYPE)
#undef CLQ_DECLARE_FN_TYPE

typedef struct CLQ_FUNCTIONS {
#define CLQ_FUNCTION_MEMBER(name) name##_fn name;
    CLQ_FUNCTION_LIST(CLQ_FUNCTION_MEMBER)
#undef CLQ_FUNCTION_MEMBER
} CLQ_FUNCTIONS;

#ifdef __cplusplus
}
#endif

#endif
