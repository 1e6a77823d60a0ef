/* File-name match rules: PCRE2 patterns compiled once when added (with JIT where the platform has
 * it) and matched under match and depth limits. */
#include "rules.h"

#include "instance.h"

/* The width has to be defined before pcre2.h is included: the header then maps the plain names,
   such as pcre2_compile, to the 8-bit library, which works on the char strings used here. */
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

/* Node of a singly linked list kept in the order the rules were added. It owns both strings, the
   compiled code and the match data. Matching writes into match_data, so the same rule must not be
   matched by two threads at once. */
typedef struct keldro_rule {
    struct keldro_rule *next;
    char *text; /* as the caller gave it; read back by the options */
    char *pattern;
    pcre2_code *code;
    pcre2_match_data *match_data;
    /* PCRE2 compile options collected from the letters after the closing slash; 0 for a bare
       pattern. */
    uint32_t options;
} keldro_rule;

/* Also takes half-built rules: keldro_rules_add gets the node from calloc, so members it has not
   reached yet are NULL, which free and the PCRE2 free functions accept. */
static void rule_free(keldro_rule *rule)
{
    if (rule == NULL) {
        return;
    }
    pcre2_match_data_free(rule->match_data);
    pcre2_code_free(rule->code);
    free(rule->pattern);
    free(rule->text);
    free(rule);
}

static void list_free(keldro_rule *rule)
{
    while (rule != NULL) {
        /* Read before rule_free, which releases the node that holds the link. */
        keldro_rule *next = rule->next;
        rule_free(rule);
        rule = next;
    }
}

/* The match context stays, because its limits do not depend on the rules and the next added rule
   reuses it. The heads must become NULL here, or a later add would walk freed nodes. */
void keldro_rules_clear(keldro_match_rules *rules)
{
    if (rules == NULL) {
        return;
    }
    list_free(rules->white);
    list_free(rules->black);
    rules->white = NULL;
    rules->black = NULL;
}

void keldro_rules_dispose(keldro_match_rules *rules)
{
    if (rules == NULL) {
        return;
    }
    keldro_rules_clear(rules);
    pcre2_match_context_free(rules->match_context);
    /* Zeroing also resets the order and the default verdict. The set can be used again afterwards,
       since ensure_match_context creates a new context when the pointer is NULL. */
    memset(rules, 0, sizeof *rules);
}

void keldro_rules_release(KELDRO_INSTANCE *instance)
{
    if (instance != NULL) {
        keldro_rules_dispose(&instance->rules);
    }
}

/* Gives the address of the head pointer rather than the first rule, so that keldro_rules_add can
   append to an empty and a filled list in the same way. NULL for any other list number. */
static keldro_rule **list_head(keldro_match_rules *rules, int list)
{
    return list == KELDRO_LIST_WHITE ? &rules->white : list == KELDRO_LIST_BLACK ? &rules->black : NULL;
}

/* "/pattern/flags": the pattern between the first and the last "/" into *pattern, the flags into
 * *options. false when the form is broken. */
static bool parse_slashed(const char *text, char **pattern, uint32_t *options)
{
    const char *last = strrchr(text, '/');
    /* The text starts with "/", so strrchr finds at least that one. "/abc" has no second slash
       (last == text); "//i" has nothing between the two (last == text + 1). */
    if (last == text || last == text + 1) {
        return false; /* no closing slash, or an empty pattern */
    }
    /* A closing slash escaped by an odd number of backslashes is part of the pattern. */
    size_t backslashes = 0;
    /* Backslashes before the last slash escape each other in pairs. "/a\/" has one, so the slash
       is escaped and the form is refused; "/a\\/" has two, so the slash closes the pattern. */
    for (const char *c = last - 1; c > text && *c == '\\'; --c) {
        ++backslashes;
    }
    if (backslashes % 2 != 0) {
        return false;
    }
    uint32_t flags = 0;
    /* A repeated letter changes nothing, as the bits are or-ed. A trailing blank is refused like
       an unknown letter, since only leading white space is skipped by the caller. */
    for (const char *c = last + 1; *c != '\0'; ++c) {
        switch (*c) {
        case 'i': flags |= PCRE2_CASELESS; break;
        case 's': flags |= PCRE2_DOTALL; break;
        case 'x': flags |= PCRE2_EXTENDED; break;
        case 'm': flags |= PCRE2_MULTILINE; break;
        default: return false;
        }
    }
    /* For "/abc/i" the last slash is at index 4, so the length is 4 - 0 - 1 = 3. */
    size_t length = (size_t)(last - text - 1);
    *pattern = malloc(length + 1);
    if (*pattern == NULL) {
        return true; /* the caller reports the missing memory */
    }
    memcpy(*pattern, text + 1, length);
    (*pattern)[length] = '\0';
    *options = flags;
    return true;
}

/* One context serves all rules of the set. It is handed to each pcre2_match call, which is how the
   limits take effect. It stays in the set even when the rule that caused its creation is refused
   later. */
static bool ensure_match_context(keldro_match_rules *rules)
{
    if (rules->match_context != NULL) {
        return true;
    }
    pcre2_match_context *context = pcre2_match_context_create(NULL);
    if (context == NULL) {
        return false;
    }
    pcre2_set_match_limit(context, KELDRO_MATCH_LIMIT);
    pcre2_set_depth_limit(context, KELDRO_MATCH_DEPTH_LIMIT);
    rules->match_context = context;
    return true;
}

/* Builds the rule completely and links it as the last step, so a failure on the way only has to
   free the new node and the lists are never seen with an unfinished rule. */
unsigned int keldro_rules_add(keldro_match_rules *rules, int list, const char *text)
{
    keldro_rule **head = rules != NULL ? list_head(rules, list) : NULL;
    if (head == NULL || text == NULL || text[0] == '\0') {
        return KELDRO_E_INVALID_PARAMETER;
    }
    const char *start = text;
    while (isspace((unsigned char)*start)) {
        ++start;
    }
    if (*start == '\0') {
        return KELDRO_E_INVALID_PARAMETER; /* a rule of white space alone would match every name */
    }
    keldro_rule *rule = calloc(1, sizeof *rule);
    if (rule == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    /* A leading slash selects the slashed form, so a bare pattern cannot begin with one: "/tmp/x"
       is read as the pattern "tmp" with the flag x. */
    if (*start == '/') {
        if (!parse_slashed(start, &rule->pattern, &rule->options)) {
            rule_free(rule);
            return KELDRO_E_INVALID_PARAMETER;
        }
    } else {
        rule->pattern = strdup(start);
    }
    /* The text is kept as given, leading white space included, while the pattern starts after it. */
    rule->text = strdup(text);
    /* One check covers both copies and the pattern buffer of parse_slashed, which reports success
       with a NULL pattern when malloc fails. */
    if (rule->pattern == NULL || rule->text == NULL || !ensure_match_context(rules)) {
        rule_free(rule);
        return KELDRO_E_NO_MEMORY;
    }

    int error = 0;
    PCRE2_SIZE offset = 0;
    rule->code = pcre2_compile((PCRE2_SPTR)rule->pattern, PCRE2_ZERO_TERMINATED, rule->options, &error, &offset, NULL);
    if (rule->code == NULL) {
        PCRE2_UCHAR message[1024];
        /* A negative result means that no complete message could be written, so a fixed text is
           logged instead. */
        if (pcre2_get_error_message(error, message, sizeof message) < 0) {
            strcpy((char *)message, "unknown error");
        }
        keldro_log(KELDRO_LOG_ERROR, "Cannot compile pattern '%s', failed at offset %zu: %s", rule->pattern,
                   (size_t)offset, (const char *)message);
        rule_free(rule);
        return KELDRO_E_INVALID_PARAMETER;
    }
    /* JIT is an optimisation: without it (or when it fails) the interpreter matches the same way. */
    (void)pcre2_jit_compile(rule->code, PCRE2_JIT_COMPLETE);
    /* Sized from the compiled pattern, so there is room for its capture groups. */
    rule->match_data = pcre2_match_data_create_from_pattern(rule->code, NULL);
    if (rule->match_data == NULL) {
        keldro_log(KELDRO_LOG_ERROR, "Cannot create the match object for '%s' pattern", rule->pattern);
        rule_free(rule);
        return KELDRO_E_NO_MEMORY;
    }
    /* Walks the links themselves, so that head ends at the NULL pointer to fill in, be it the list
       head or the last rule's next. Appending keeps the rules in the order they were added, which
       is the order first_match tries them in. */
    while (*head != NULL) {
        head = &(*head)->next;
    }
    *head = rule;
    return KELDRO_S_OK;
}

/* 1 matched, 0 no match, -1 matching failed (logged). */
static int rule_matches(keldro_match_rules *rules, keldro_rule *rule, const char *name)
{
    /* The pattern is searched anywhere in the name unless it anchors itself: "log" matches
       "catalog.txt". The name is passed as bytes with an explicit length. */
    int result = pcre2_match(rule->code, (PCRE2_SPTR)name, strlen(name), 0, 0, rule->match_data,
                             (pcre2_match_context *)rules->match_context);
    /* Zero also counts as a match: PCRE2 returns it when the match data has too few slots for the
       captured groups. */
    if (result >= 0) {
        return 1;
    }
    if (result == PCRE2_ERROR_NOMATCH) {
        return 0;
    }
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(result, message, sizeof message) < 0) {
        strcpy((char *)message, "unknown error");
    }
    keldro_log(KELDRO_LOG_ERROR, "Cannot match '%s' against pattern '%s': %s", name, rule->pattern,
               (const char *)message);
    return -1;
}

/* The verdict of the first matching rule of a list, KELDRO_MATCH_NONE when none matches. */
static int first_match(keldro_match_rules *rules, keldro_rule *rule, const char *name, int verdict)
{
    /* A failing rule ends the walk with the error verdict, so the rules after it are not tried. */
    for (; rule != NULL; rule = rule->next) {
        int matched = rule_matches(rules, rule, name);
        if (matched != 0) {
            return matched > 0 ? verdict : KELDRO_MATCH_ERROR;
        }
    }
    return KELDRO_MATCH_NONE;
}

/* The list tried first wins when both match: such a name is white under "white,black" and black
   under "black,white". KELDRO_MATCH_ERROR is not KELDRO_MATCH_NONE, so after a failure neither the
   second list nor the default verdict is consulted. */
int keldro_rules_evaluate(keldro_match_rules *rules, const char *name)
{
    if (rules == NULL || name == NULL || name[0] == '\0') {
        return KELDRO_MATCH_ERROR;
    }
    int verdict = KELDRO_MATCH_NONE;
    switch (rules->order) {
    /* Without an order the default verdict does not count either. */
    case KELDRO_ORDER_NONE: return KELDRO_MATCH_NONE;
    case KELDRO_ORDER_WHITE_BLACK:
        verdict = first_match(rules, rules->white, name, KELDRO_MATCH_WHITE);
        if (verdict == KELDRO_MATCH_NONE) {
            verdict = first_match(rules, rules->black, name, KELDRO_MATCH_BLACK);
        }
        break;
    case KELDRO_ORDER_BLACK_WHITE:
        verdict = first_match(rules, rules->black, name, KELDRO_MATCH_BLACK);
        if (verdict == KELDRO_MATCH_NONE) {
            verdict = first_match(rules, rules->white, name, KELDRO_MATCH_WHITE);
        }
        break;
    default: return KELDRO_MATCH_ERROR;
    }
    return verdict != KELDRO_MATCH_NONE ? verdict : rules->default_verdict;
}

/* "clear" is more than an order: it also frees the rules of both lists, but leaves the default
   verdict. An unknown value leaves the set unchanged. */
unsigned int keldro_rules_set_order(keldro_match_rules *rules, const char *value)
{
    if (rules == NULL || value == NULL) {
        return KELDRO_E_OPTION_VALUE_INVALID;
    }
    if (strcmp(value, "none") == 0 || strcmp(value, "n") == 0) {
        rules->order = KELDRO_ORDER_NONE;
    } else if (strcmp(value, "white,black") == 0 || strcmp(value, "w") == 0) {
        rules->order = KELDRO_ORDER_WHITE_BLACK;
    } else if (strcmp(value, "black,white") == 0 || strcmp(value, "b") == 0) {
        rules->order = KELDRO_ORDER_BLACK_WHITE;
    } else if (strcmp(value, "clear") == 0) {
        keldro_rules_clear(rules);
        rules->order = KELDRO_ORDER_NONE;
    } else {
        return KELDRO_E_OPTION_VALUE_INVALID;
    }
    return KELDRO_S_OK;
}

unsigned int keldro_rules_set_default(keldro_match_rules *rules, const char *value)
{
    if (rules == NULL || value == NULL) {
        return KELDRO_E_OPTION_VALUE_INVALID;
    }
    if (strcmp(value, "none") == 0 || strcmp(value, "n") == 0) {
        rules->default_verdict = KELDRO_MATCH_NONE;
    } else if (strcmp(value, "white") == 0 || strcmp(value, "w") == 0) {
        rules->default_verdict = KELDRO_MATCH_WHITE;
    } else if (strcmp(value, "black") == 0 || strcmp(value, "b") == 0) {
        rules->default_verdict = KELDRO_MATCH_BLACK;
    } else {
        return KELDRO_E_OPTION_VALUE_INVALID;
    }
    return KELDRO_S_OK;
}

/* Folds each failure of keldro_rules_add, lack of memory included, into the one code that option
   setters give for a refused value. */
static unsigned int set_list(keldro_match_rules *rules, int list, const char *value)
{
    return keldro_rules_add(rules, list, value) == KELDRO_S_OK ? KELDRO_S_OK : KELDRO_E_OPTION_VALUE_INVALID;
}

unsigned int keldro_rules_set_white(keldro_match_rules *rules, const char *value)
{
    return set_list(rules, KELDRO_LIST_WHITE, value);
}

unsigned int keldro_rules_set_black(keldro_match_rules *rules, const char *value)
{
    return set_list(rules, KELDRO_LIST_BLACK, value);
}

unsigned int keldro_rules_match_option(keldro_match_rules *rules, const char *name)
{
    if (rules == NULL || name == NULL || name[0] == '\0') {
        return KELDRO_E_OPTION_VALUE_INVALID;
    }
    return keldro_rules_evaluate(rules, name) == KELDRO_MATCH_BLACK ? KELDRO_E_MATCHED : KELDRO_S_OK;
}

const char *keldro_rules_order_text(const keldro_match_rules *rules)
{
    int order = rules != NULL ? rules->order : KELDRO_ORDER_NONE;
    return order == KELDRO_ORDER_WHITE_BLACK ? "white,black" : order == KELDRO_ORDER_BLACK_WHITE ? "black,white" : "none";
}

const char *keldro_rules_default_text(const keldro_match_rules *rules)
{
    int verdict = rules != NULL ? rules->default_verdict : KELDRO_MATCH_NONE;
    return verdict == KELDRO_MATCH_WHITE ? "white" : verdict == KELDRO_MATCH_BLACK ? "black" : "none";
}

/* Measures in a first pass and copies in a second, so the list must not change in between. The
   rules "a" and "bc" need (1 + 2) + (2 + 2) = 7 characters and the terminator. The texts are those
   given by the caller, not the extracted patterns. */
unsigned int keldro_rules_list_text(const keldro_match_rules *rules, int list, char **out)
{
    if (rules == NULL || out == NULL || (list != KELDRO_LIST_WHITE && list != KELDRO_LIST_BLACK)) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    *out = NULL;
    const keldro_rule *first = list == KELDRO_LIST_WHITE ? rules->white : rules->black;
    size_t length = 0;
    for (const keldro_rule *rule = first; rule != NULL; rule = rule->next) {
        length += strlen(rule->text) + 2;
    }
    char *text = malloc(length + 1);
    if (text == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    size_t used = 0;
    for (const keldro_rule *rule = first; rule != NULL; rule = rule->next) {
        size_t size = strlen(rule->text);
        memcpy(text + used, rule->text, size);
        memcpy(text + used + size, "\n\r", 2);
        used += size + 2;
    }
    text[used] = '\0';
    *out = text;
    return KELDRO_S_OK;
}

bool keldro_rules_have_rules(const keldro_match_rules *rules)
{
    return rules != NULL && (rules->white != NULL || rules->black != NULL);
}

/* With an order but neither rules nor a default, each valid name would end as KELDRO_MATCH_NONE,
   so there is nothing to evaluate. */
bool keldro_rules_active(const keldro_match_rules *rules)
{
    return rules != NULL && rules->order != KELDRO_ORDER_NONE &&
           (rules->default_verdict != KELDRO_MATCH_NONE || keldro_rules_have_rules(rules));
}

/* Cuts the name from both ends: "a.zip/dir/b.txt" gives "b.txt" and "dir/sub//" gives "sub". A
   name made of slashes alone leaves an empty base, which keldro_rules_evaluate answers with
   KELDRO_MATCH_ERROR. */
int keldro_rules_evaluate_object(keldro_match_rules *rules, const char *display_name)
{
    if (display_name == NULL) {
        return KELDRO_MATCH_ERROR;
    }
    size_t end = strlen(display_name);
    while (end > 0 && display_name[end - 1] == '/') {
        --end;
    }
    size_t start = end;
    while (start > 0 && display_name[start - 1] != '/') {
        --start;
    }
    char *base = strndup(display_name + start, end - start);
    if (base == NULL) {
        return KELDRO_MATCH_ERROR;
    }
    if (keldro_log_wants(KELDRO_LOG_DEBUG)) {
        keldro_log(KELDRO_LOG_DEBUG, "File '%s' is checked against the black rules", base);
    }
    int verdict = keldro_rules_evaluate(rules, base);
    free(base);
    return verdict;
}
