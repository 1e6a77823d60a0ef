/* Malware names, categories and the category selection of an instance. */
#include "names.h"

#include "instance.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* A text column holding this marker counts as empty: has_text rejects it, and information_format
   then turns to the row's other text column. */
#define WAMM "WAMM"
/* Marks the last row of kRows. Code that walks the table stops in front of it, so these texts do
   not reach a caller as a match. */
#define END_TEXT "@@@END@@@"
/* A guard for the walk over the table, should its end row ever go missing. */
#define TABLE_WALK_LIMIT 200

/* The kind must be a string literal, as it is pasted between two others: VIRUS("BAT", "batch", 11)
   gives "Contains detection pattern of the batch virus %s". Only one text column is filled, so
   information_format returns the same sentence whether flags is zero or not. Group 0 keeps the row
   out of the category selection. */
#define VIRUS(key, kind, cls) {key, "", cls, WAMM, "Contains detection pattern of the " kind " virus %s", NULL, NULL, 0}
/* Fills the opposite text column from VIRUS and fixes class 8, the index of "macro-virus" in
   kCategoryWords. */
#define MACRO(key, kind) {key, "", 8, "Contains code of the " kind " macro virus %s", WAMM, NULL, NULL, 0}
/* For rows a user may switch on and off. The group is 1 (selected by default) or 2 (not selected
   by default), and the description must not be NULL, because keldro_detection_description_text
   measures it with strlen. */
#define SELECTABLE(key, display, cls, plain, title, description, group) \
    {key, display, cls, WAMM, plain, title, description, group}

/* Row order matters. Row 0 is the fallback for names without a known prefix and also supplies the
   fallback information text, and the end row must stay last or the rows behind it are not found.
   The rows of group 1 and 2 fill the category slots in table order; they must number at least
   KELDRO_CATEGORY_COUNT, since keldro_detection_selectable_text reads the row of each slot. */
static const keldro_name_row kRows[] = {
    {"nv", "", 0, "Contains code of the %s virus", "Contains detection pattern of the %s virus", NULL, NULL, 0},
    {"Android", "AndroidOS", 0, "aaaandroid22", "android", NULL, NULL, 0},
    VIRUS("ABAP", "ABAP", 11),
    VIRUS("ACAD", "AutoCAD", 8),
    SELECTABLE("ADWARE", "Adware", 13, "Contains virus patterns of Adware %s", "Adware",
               "Adware shows unwanted advertisements or opens advertising web pages.", 1),
    SELECTABLE("ADSPY", "Adware-Spyware", 13, "Contains detection pattern of the Ad- or Spyware %s", "Adware/Spyware",
               "Software that shows advertising or collects data about the user without consent.", 1),
    {"AM", "", 8, "Contains the Access macro virus %s", WAMM, NULL, NULL, 0},
    MACRO("A97M", "Access 97"),
    MACRO("APM", "Ami Pro"),
    SELECTABLE("APPL", "Application", 14, "Contains detection pattern of the application %s", "Application (APPL)",
               "An application of dubious origin or one that may harm the system is present.", 2),
    VIRUS("ASM", "assembler source", 0),
    VIRUS("BASH", "bash script", 11),
    VIRUS("BAT", "batch", 11),
    SELECTABLE("BDC", "Backdoor-Client", 1, "Contains detection pattern of the backdoor control software %s",
               "Backdoor-Client", "The control part of a backdoor program that steers another computer is present.",
               1),
    {"BDS", "Backdoor-Server", 1, WAMM,
     "Contains a detection pattern of the (dangerous) backdoor program %s Backdoor server programs", NULL, NULL, 0},
    VIRUS("BOO", "boot sector", 0),
    {"CC", "CollCrap", 16, WAMM, "Contains detection pattern of a probably damaged sample %s", NULL, NULL, 0},
    {"CRYPT", "Crypt", 10, WAMM, "Contains suspicious crypting method %s", NULL, NULL, 0},
    VIRUS("CSC", "Corel script", 11),
    VIRUS("CSH", "C shell script", 11),
    {"DDOS", "DDoS", 12, WAMM, "Contains detection pattern of the DDoS agent %s", NULL, NULL, 0},
    SELECTABLE("DIAL", "Dialer", 2, "Contains detection pattern of the dial-up program %s", "Dialer",
               "A dial-up program that may connect through expensive premium-rate numbers is present.", 1),
    VIRUS("DOS", "DOS", 0),
    {"DR", "Dropper", 3, WAMM, "Contains detection pattern of the dropper %s", NULL, NULL, 0},
    VIRUS("EML", "email", 0),
    {"EXP", "Exploit", 4, WAMM, "Contains detection pattern of the exploits %s", NULL, NULL, 0},
    SELECTABLE("GAME", "Game", 5, "Contains detection pattern of the game program %s", "Games",
               "A game program that may be unwanted at the workplace is present as file.", 2),
    {"GEN", "Generic", 6, WAMM, "Contains suspicious code %s", NULL, NULL, 0},
    {"HEURISTIC", "Heuristic", 6, "Contains suspicious code %s", WAMM, NULL, NULL, 0},
    {"HEUR", "Heuristic", 6, "Contains suspicious code %s", WAMM, NULL, NULL, 0},
    SELECTABLE("HIDDENEXT", "", 6,
               "The file contains an executable. This, however, is disguised by a harmless file extension (%s)",
               "Double Extension Files", "An executable file hides behind a harmless file extension.", 1),
    VIRUS("HLLP", "high-level-language parasitic", 0),
    VIRUS("HLLC", "high-level-language companion", 0),
    VIRUS("HLLO", "high-level-language overwriting", 0),
    VIRUS("HLLT", "high-level-language", 0),
    {"HLLW", "", 15, WAMM, "Contains detection pattern of the high-level-language worm %s", NULL, NULL, 0},
    VIRUS("HLP", "Windows help file", 11),
    VIRUS("HTML", "HTML", 11),
    VIRUS("INF", "INF script", 11),
    VIRUS("INI", "INI file", 11),
    VIRUS("IRC", "IRC script", 11),
    VIRUS("JAVA", "Java", 0),
    SELECTABLE("JOKE", "Joke", 7, "Contains detection pattern of the joke program %s", "Jokes",
               "A harmless joke program is present as file.", 2),
    VIRUS("JS", "JavaScript", 11),
    VIRUS("JSC", "compiled JavaScript", 11),
    {"KIT", "Kit", 17, WAMM, "Contains detection pattern of the construction kit %s", NULL, NULL, 0},
    VIRUS("LINUX", "Linux", 0),
    VIRUS("MIRC", "mIRC script", 11),
    MACRO("O2000M", "Office 2000"),
    MACRO("O97M", "Office 97"),
    VIRUS("OS2", "OS/2", 0),
    MACRO("P2000M", "PowerPoint 2000"),
    MACRO("P97M", "PowerPoint 97"),
    VIRUS("PALM", "Palm OS", 0),
    SELECTABLE("PCK", "Packer", 10,
               "File has been compressed with an unusual runtime compression tool (%s). Please verify the origin of "
               "the file",
               "Unusual Runtime Compression Tools",
               "The file was compressed with an unusual runtime compression tool that malware often uses.", 2),
    VIRUS("PERL", "Perl script", 11),
    VIRUS("PDF", "PDF", 11),
    SELECTABLE("PFS", "PossibleFakeSoftware", 9, "Contains virus patterns of software %s", "Fraudulent software",
               "Software that pretends to be useful but deceives the user, such as fake security tools.", 1),
    SELECTABLE("PHISH", "Phishing", 18, "Contains detection pattern of the Phish-File/Email %s", "Phishing",
               "A file or email that tries to lure the user into giving away personal data.", 1),
    VIRUS("PHP", "PHP script", 11),
    VIRUS("PIF", "PIF", 0),
    MACRO("PP", "PowerPoint"),
    SELECTABLE("PUA", "Possibly unwanted application", 9, "Contains patterns of software %s",
               "Possible unwanted application",
               "An application that is possibly unwanted although it is not malicious by itself.", 1),
    {"RKIT", "Kit", 12, WAMM, "Contains detection pattern of the rootkit %s", NULL, NULL, 0},
    MACRO("SB", "StarBasic"),
    VIRUS("SH", "shell script", 11),
    SELECTABLE("SPR", "SecurityPrivacyRisk", 9, "Contains detection pattern of the %s program",
               "Security Privacy Risk (SPR)",
               "Software that may weaken the security of the system or the privacy of the user.", 2),
    VIRUS("SWF", "Shockwave Flash", 11),
    VIRUS("SYMBOS", "Symbian OS", 0),
    VIRUS("SYS", "system driver", 0),
    {"TR", "Trojan", 12, WAMM, "Is the Trojan horse %s", NULL, NULL, 0},
    VIRUS("UNIX", "Unix", 0),
    VIRUS("VBS", "Visual Basic Script", 11),
    {"VGEN", "VirusGenerator", 17, WAMM, "Contains detection pattern of the virus generator %s", NULL, NULL, 0},
    VIRUS("VXD", "VxD driver", 0),
    VIRUS("W16", "Windows 3.x", 0),
    VIRUS("W2000", "Windows 2000", 0),
    MACRO("W2000M", "Word 2000"),
    {"W32", "", 0, "Contains code of the Windows virus %s", "Contains detection pattern of the Windows virus %s", NULL,
     NULL, 0},
    VIRUS("W64", "64-bit Windows", 0),
    VIRUS("W95", "Windows 95", 0),
    {"W97M", "", 8, "Contains code of the Word macro virus %s", WAMM, NULL, NULL, 0},
    MACRO("WB", "WordBasic"),
    VIRUS("WIN", "Windows", 0),
    VIRUS("WINCE", "Windows CE", 0),
    VIRUS("WIN2K", "Windows 2000", 0),
    MACRO("WM", "Word 6"),
    {"WORM", "Worm", 15, WAMM, "Contains detection pattern of the worm %s", NULL, NULL, 0},
    VIRUS("WSCR", "Windows Script", 11),
    MACRO("X2000M", "Excel 2000"),
    MACRO("X97F", "Excel 97 formula"),
    MACRO("X97M", "Excel 97"),
    MACRO("XF", "Excel formula"),
    MACRO("XM", "Excel"),
    {END_TEXT, END_TEXT, 0, END_TEXT, END_TEXT, END_TEXT, END_TEXT, 0},
};

/* Indexed by the category_class of a table row, so the order must not change and new words go at
   the end. The row "TR" has class 12, which is "trojan" here; the last index in use is 18,
   "phishing". */
static const char *const kCategoryWords[] = {
    "virus",  "backdoor", "dialer",       "dropper", "exploit", "game",   "heuristic",
    "joke",   "macro-virus", "riskware", "packer",  "script-virus", "trojan", "adware",
    "program", "worm",    "trash",        "constructor", "phishing",
};

static bool is_end(const keldro_name_row *row)
{
    return strcmp(row->prefix, END_TEXT) == 0;
}

/* Returns the static table and, if asked, the number of rows before the end row. The count is
   taken afresh on each call. The caller must not free or change the rows. */
const keldro_name_row *keldro_name_rows(size_t *count)
{
    size_t n = 0;
    /* The bounds are tested before is_end reads the row, so a table without its end row stops the
       walk at the array's edge. */
    while (n < TABLE_WALK_LIMIT && n < sizeof kRows / sizeof kRows[0] && !is_end(&kRows[n])) {
        ++n;
    }
    if (count != NULL) {
        *count = n;
    }
    return kRows;
}

/* A linear search that respects case and returns the first match, or NULL for a NULL or unknown
   prefix. The result points into the static table and stays valid for the life of the process. */
const keldro_name_row *keldro_name_row_find(const char *prefix)
{
    if (prefix == NULL) {
        return NULL;
    }
    size_t count = 0;
    const keldro_name_row *rows = keldro_name_rows(&count);
    for (size_t i = 0; i < count; ++i) {
        if (strcmp(rows[i].prefix, prefix) == 0) {
            return &rows[i];
        }
    }
    return NULL;
}

const char *keldro_category_word(int category_class)
{
    /* A class outside the table, negative ones included, is reported as "virus" rather than as an
       error, so callers can use the result without a NULL check. */
    if (category_class < 0 || (size_t)category_class >= sizeof kCategoryWords / sizeof kCategoryWords[0]) {
        return kCategoryWords[0];
    }
    return kCategoryWords[category_class];
}

/* ---- splitting ---- */

static void copy_cut(char *dst, size_t capacity, const char *src, size_t length)
{
    /* The capacity must be at least 1, because capacity - 1 would wrap at 0. The source needs no
       terminator within length: with length 5 and capacity 4, three characters are copied and the
       terminator takes the fourth byte. */
    if (length >= capacity) {
        length = capacity - 1;
    }
    memcpy(dst, src, length);
    dst[length] = '\0';
}

static void upper_in_place(char *text)
{
    /* The cast matters: toupper is undefined for negative values other than EOF, which a signed
       char yields for bytes above 127. */
    for (; *text != '\0'; ++text) {
        *text = (char)toupper((unsigned char)*text);
    }
}

/* Takes a name of the form prefix/bare@flags apart. "spr-tool/Foo.A@rs" gives the prefix
   "SPR-TOOL", the sub-prefix "SPR", the rest "TOOL", the bare name "Foo.A" and the flag text "@RS"
   with the bits for R and S. No row is keyed "SPR-TOOL", so the row is that of "SPR". False means
   a NULL argument; after true, out->row is not NULL, which keldro_names_format relies on. */
bool keldro_names_split(const char *name, keldro_name_parts *out)
{
    if (name == NULL || out == NULL) {
        return false;
    }
    memset(out, 0, sizeof *out);
    /* A private copy, as the slash is overwritten with a terminator below. Names longer than
       KELDRO_NAME_MAX are cut here before they are split, so flags beyond that length are lost. */
    char text[KELDRO_NAME_MAX + 1];
    copy_cut(text, sizeof text, name, strnlen(name, KELDRO_NAME_MAX));

    const char *rest = text;
    /* The first slash ends the prefix; later ones stay in the bare name. A name that starts with a
       slash has an empty prefix but still gets KELDRO_NAME_HAD_PREFIX. */
    char *slash = strchr(text, '/');
    if (slash != NULL) {
        *slash = '\0';
        copy_cut(out->prefix, sizeof out->prefix, text, strlen(text));
        /* The table lookup respects case and the keys of prefixes such as "TR" are in upper case,
           so "tr/Foo" would miss its row without this. */
        upper_in_place(out->prefix);
        out->bits |= KELDRO_NAME_HAD_PREFIX;
        rest = slash + 1;
    }
    /* Searched behind the slash, so an "@" inside the prefix does not start the flags. */
    const char *at = strchr(rest, '@');
    size_t bare_length = at != NULL ? (size_t)(at - rest) : strlen(rest);
    if (at != NULL) {
        copy_cut(out->flag_text, sizeof out->flag_text, at, strlen(at));
        upper_in_place(out->flag_text);
        /* Skips the "@" itself. The text is already in upper case, so small letters set the bits
           too; letters without a bit are ignored here but stay in flag_text. */
        for (const char *c = out->flag_text + 1; *c != '\0'; ++c) {
            switch (*c) {
            case 'R': out->bits |= KELDRO_NAME_FLAG_R; break;
            case 'S': out->bits |= KELDRO_NAME_FLAG_S; break;
            case 'M': out->bits |= KELDRO_NAME_FLAG_M; break;
            case 'C': out->bits |= KELDRO_NAME_FLAG_C; break;
            default: break;
            }
        }
    }
    copy_cut(out->bare_name, sizeof out->bare_name, rest, bare_length);

    /* The first dash divides the prefix, so "A-B-C" gives "A" and "B-C". The full prefix is kept
       alongside, since the lookup tries it first. */
    const char *dash = strchr(out->prefix, '-');
    if (dash != NULL) {
        copy_cut(out->sub_prefix, sizeof out->sub_prefix, out->prefix, (size_t)(dash - out->prefix));
        copy_cut(out->prefix_rest, sizeof out->prefix_rest, dash + 1, strlen(dash + 1));
        out->bits |= KELDRO_NAME_TWO_PART;
    }

    /* A name with no prefix, or an empty one, uses the key "nv", which is row 0. */
    const char *key = out->prefix[0] != '\0' ? out->prefix : "nv";
    out->row = keldro_name_row_find(key);
    /* The sub-prefix may be empty even for a two-part prefix, as in "-X/Foo"; there is then
       nothing more to look up. */
    if (out->row == NULL && out->sub_prefix[0] != '\0') {
        out->row = keldro_name_row_find(out->sub_prefix);
    }
    /* An unknown prefix gets the generic row instead of NULL, so its name is still classed as
       "virus" and has an information text. */
    if (out->row == NULL) {
        out->row = &kRows[0];
    }
    return true;
}

/* Writes up to KELDRO_NAME_MAX characters of a + b + c into out. */
static void join3(char *out, const char *a, const char *b, const char *c)
{
    /* The buffer must hold KELDRO_NAME_MAX + 1 bytes. Since used does not pass KELDRO_NAME_MAX,
       the subtraction below cannot wrap, and whatever no longer fits is dropped from the end. */
    size_t used = 0;
    const char *parts[] = {a, b, c};
    for (size_t i = 0; i < 3; ++i) {
        size_t length = strlen(parts[i]);
        if (length > KELDRO_NAME_MAX - used) {
            length = KELDRO_NAME_MAX - used;
        }
        memcpy(out + used, parts[i], length);
        used += length;
    }
    out[used] = '\0';
}

/* Builds the name without its flags; out needs KELDRO_NAME_MAX + 1 bytes. In table form "TR/Foo"
   becomes "Trojan/Foo" and "SPR-TOOL/Foo" becomes "SecurityPrivacyRisk.Foo", with the second part
   of the prefix dropped. Otherwise the upper-case prefix is kept as it is. */
void keldro_names_display(const keldro_name_parts *parts, bool table_form, char *out)
{
    bool had_prefix = (parts->bits & KELDRO_NAME_HAD_PREFIX) != 0;
    const char *display = parts->row != NULL ? parts->row->display_prefix : "";
    /* Rows with an empty display prefix, such as "W32" and the fallback row, drop through to the
       plain form, so an unknown prefix stays visible in the result. */
    if (table_form && had_prefix && display != NULL && display[0] != '\0') {
        if (parts->bare_name[0] == '\0') {
            join3(out, display, "", "");
        } else {
            join3(out, display, (parts->bits & KELDRO_NAME_TWO_PART) != 0 ? "." : "/", parts->bare_name);
        }
    } else if (had_prefix) {
        join3(out, parts->prefix, "/", parts->bare_name);
    } else {
        join3(out, parts->bare_name, "", "");
    }
}

/* ---- category selection ---- */

void keldro_detection_build(keldro_detection_types *types)
{
    /* The functions below call this before they use the categories, so it must do nothing the
       second time: the memset would wipe the selections made since. */
    if (types->built) {
        return;
    }
    memset(types, 0, sizeof *types);
    size_t count = 0;
    const keldro_name_row *rows = keldro_name_rows(&count);
    size_t n = 0;
    /* Takes the rows in table order and stops when the slots are full; further selectable rows
       would get no category. */
    for (size_t i = 0; i < count && n < KELDRO_CATEGORY_COUNT; ++i) {
        if (rows[i].group != 1 && rows[i].group != 2) {
            continue;
        }
        keldro_category *category = &types->categories[n++];
        category->row = &rows[i];
        /* The lower-case copy serves lookups by a user's word in keldro_detection_find, while
           names from the engine are compared with the row's own prefix. */
        copy_cut(category->lower, sizeof category->lower, rows[i].prefix, strlen(rows[i].prefix));
        for (char *c = category->lower; *c != '\0'; ++c) {
            *c = (char)tolower((unsigned char)*c);
        }
        /* With the defaults, "ADWARE" (group 1) is reported and "GAME" (group 2) is not. */
        category->default_selected = rows[i].group == 1;
        category->selected = category->default_selected;
    }
    types->built = true;
}

unsigned int keldro_detection_init(KELDRO_INSTANCE *instance)
{
    if (instance == NULL) {
        return KELDRO_E_INTERNAL;
    }
    keldro_detection_build(&instance->detection);
    return KELDRO_S_OK;
}

void keldro_detection_release(KELDRO_INSTANCE *instance)
{
    if (instance != NULL) {
        /* This clears the built mark too, so a later use builds the categories again with their
           defaults and the earlier selections are gone. */
        memset(&instance->detection, 0, sizeof instance->detection);
    }
}

/* Finds a category by its prefix or an alias, without regard to case. The result points into
   types, so a change to its selected field takes effect for later calls, and the caller must not
   free it. */
keldro_category *keldro_detection_find(keldro_detection_types *types, const char *word)
{
    if (types == NULL || word == NULL) {
        return NULL;
    }
    keldro_detection_build(types);
    char lower[KELDRO_SUB_PREFIX_MAX + 2];
    /* strnlen returns the full buffer size when it meets no terminator in that range, so an
       overlong word is refused before anything is copied. */
    size_t length = strnlen(word, sizeof lower);
    if (length >= sizeof lower) {
        return NULL; /* longer than any category */
    }
    /* Runs up to and including length so that the terminator is copied as well. */
    for (size_t i = 0; i <= length; ++i) {
        lower[i] = (char)tolower((unsigned char)word[i]);
    }
    /* "PMS" is lowered to "pms" and then finds the category "spr". The input is compared, not the
       replacement, so aliases do not chain. */
    static const char *const kAliases[][2] = {{"dialer", "dial"}, {"pms", "spr"}, {"uws", "spr"}, {"spy", "adspy"}};
    const char *wanted = lower;
    for (size_t i = 0; i < sizeof kAliases / sizeof kAliases[0]; ++i) {
        if (strcmp(lower, kAliases[i][0]) == 0) {
            wanted = kAliases[i][1];
        }
    }
    for (size_t i = 0; i < KELDRO_CATEGORY_COUNT; ++i) {
        if (types->categories[i].row != NULL && strcmp(types->categories[i].lower, wanted) == 0) {
            return &types->categories[i];
        }
    }
    return NULL;
}

/* "*" sets the categories together with types->all. A single word leaves types->all alone: after
   "*" is selected and "game" deselected, types->all is still true, and keldro_names_format still
   reports names in their raw form. */
unsigned int keldro_detection_select(keldro_detection_types *types, const char *word, bool selected)
{
    if (types == NULL || word == NULL) {
        return KELDRO_E_PREFIX_SET;
    }
    keldro_detection_build(types);
    if (strcmp(word, "*") == 0) {
        for (size_t i = 0; i < KELDRO_CATEGORY_COUNT; ++i) {
            types->categories[i].selected = selected;
        }
        types->all = selected;
        return KELDRO_S_OK;
    }
    keldro_category *category = keldro_detection_find(types, word);
    if (category == NULL) {
        return KELDRO_E_PREFIX_SET;
    }
    category->selected = selected;
    return KELDRO_S_OK;
}

/* On an error *selected is left unwritten, so the caller must check the result first. For "*" it
   gives the last value set through "*", not a summary of the single categories. */
unsigned int keldro_detection_is_selected(keldro_detection_types *types, const char *word, bool *selected)
{
    if (types == NULL || word == NULL || selected == NULL) {
        return KELDRO_E_PREFIX_SET;
    }
    keldro_detection_build(types);
    if (strcmp(word, "*") == 0) {
        *selected = types->all;
        return KELDRO_S_OK;
    }
    keldro_category *category = keldro_detection_find(types, word);
    if (category == NULL) {
        return KELDRO_E_PREFIX_SET;
    }
    *selected = category->selected;
    return KELDRO_S_OK;
}

/* The selectable category whose prefix equals text without regard to case, or NULL. */
static keldro_category *category_of_prefix(keldro_detection_types *types, const char *text)
{
    /* The aliases of keldro_detection_find do not apply here: "DIAL/Foo" belongs to a category,
       "DIALER/Foo" does not. */
    for (size_t i = 0; i < KELDRO_CATEGORY_COUNT; ++i) {
        if (types->categories[i].row != NULL && strcasecmp(types->categories[i].row->prefix, text) == 0) {
            return &types->categories[i];
        }
    }
    return NULL;
}

/* Tells whether a detection is to be reported. Deselecting works for selectable categories alone:
   with the defaults "GAME/Foo" gives false, while "TR/Foo", a name without prefix and a NULL
   argument give true, so that doubt leads to a report. */
bool keldro_detection_wanted(keldro_detection_types *types, const char *engine_name)
{
    keldro_name_parts parts;
    if (types == NULL || !keldro_names_split(engine_name, &parts)) {
        return true;
    }
    keldro_detection_build(types);
    keldro_category *category = category_of_prefix(types, parts.prefix);
    /* A two-part prefix such as "SPR-Tool" belongs to the category of its first part, as it does
     * for the table lookup. */
    if (category == NULL && parts.sub_prefix[0] != '\0') {
        category = category_of_prefix(types, parts.sub_prefix);
    }
    return category == NULL || category->selected;
}

unsigned int keldro_detection_selectable_text(keldro_detection_types *types, char **out)
{
    if (types == NULL || out == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    *out = NULL;
    keldro_detection_build(types);
    size_t length = 0;
    for (size_t i = 0; i < KELDRO_CATEGORY_COUNT; ++i) {
        /* One extra byte per prefix for the comma, although the first needs none; together with
           the + 1 below there is room for the terminator. */
        length += strlen(types->categories[i].row->prefix) + 1;
    }
    /* The zeroed memory is an empty string, which the first strcat needs. On success the text
       belongs to the caller, who must free it. */
    char *text = calloc(length + 1, 1);
    if (text == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    for (size_t i = 0; i < KELDRO_CATEGORY_COUNT; ++i) {
        if (i > 0) {
            strcat(text, ",");
        }
        strcat(text, types->categories[i].row->prefix);
    }
    *out = text;
    return KELDRO_S_OK;
}

/* Produces "word:description" in a new string the caller frees. The word is repeated as given, so
   the alias "pms" yields "pms:" and the description of "SPR". An unknown word is no error: "foo"
   yields "foo:notfound" and KELDRO_S_OK. */
unsigned int keldro_detection_description_text(keldro_detection_types *types, const char *word, char **out)
{
    if (types == NULL || word == NULL || out == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    *out = NULL;
    keldro_category *category = keldro_detection_find(types, word);
    const char *description = category != NULL ? category->row->description : "notfound";
    size_t length = strlen(word) + 1 + strlen(description);
    char *text = malloc(length + 1);
    if (text == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    strcpy(text, word);
    strcat(text, ":");
    strcat(text, description);
    *out = text;
    return KELDRO_S_OK;
}

/* ---- report texts ---- */

static bool has_text(const char *format)
{
    return format != NULL && strcmp(format, WAMM) != 0;
}

static const char *information_format(const keldro_name_row *row, int16_t flags)
{
    /* Nonzero flags prefer the flagged text, zero the plain one. The choice shows for a row with
       both texts, such as "W32"; a row with one text, such as "TR", uses it either way, and a row
       with neither borrows from row 0. */
    const char *first = flags != 0 ? row->information_flagged : row->information_plain;
    const char *other = flags != 0 ? row->information_plain : row->information_flagged;
    if (has_text(first)) {
        return first;
    }
    if (has_text(other)) {
        return other;
    }
    const char *fallback = flags != 0 ? kRows[0].information_flagged : kRows[0].information_plain;
    return has_text(fallback) ? fallback : NULL;
}

/* The format with its first "%s" replaced by argument, other characters taken literally (the
 * table is data, not a printf format), cut to KELDRO_INFORMATION_MAX characters, line breaks
 * turned into spaces. */
static char *apply_format(const char *format, const char *argument)
{
    char *text = malloc(KELDRO_INFORMATION_MAX + 1);
    if (text == NULL) {
        return NULL;
    }
    size_t used = 0;
    bool substituted = false;
    /* The bound is checked here and in the inner loop, as the argument alone can fill the buffer;
       the last byte stays reserved for the terminator. */
    for (const char *c = format; *c != '\0' && used < KELDRO_INFORMATION_MAX; ++c) {
        /* "Is the Trojan horse %s" with "TR/Foo" gives "Is the Trojan horse TR/Foo". The argument
           is copied without being scanned, so a "%s" inside a name stays as it is. */
        if (!substituted && c[0] == '%' && c[1] == 's') {
            for (const char *a = argument; *a != '\0' && used < KELDRO_INFORMATION_MAX; ++a) {
                text[used++] = *a;
            }
            substituted = true;
            ++c;
            continue;
        }
        text[used++] = *c;
    }
    text[used] = '\0';
    /* Runs after the replacement so that line breaks brought in by the argument are turned into
       spaces too. */
    for (char *c = text; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\r') {
            *c = ' ';
        }
    }
    return text;
}

/* Releases the texts but not the structure itself, which belongs to the caller. Zeroing it
   afterwards makes a second call harmless, as free accepts NULL. */
void keldro_name_texts_free(keldro_name_texts *texts)
{
    if (texts == NULL) {
        return;
    }
    free(texts->category);
    free(texts->malware_name);
    free(texts->information);
    free(texts->flag_letters);
    free(texts->raw);
    memset(texts, 0, sizeof *texts);
}

static char *duplicate(const char *text)
{
    size_t length = strlen(text);
    char *copy = malloc(length + 1);
    if (copy != NULL) {
        memcpy(copy, text, length + 1);
    }
    return copy;
}

/* Fills out with the report texts for one detection: 0 on success, EINVAL for a NULL argument,
   ENOMEM when memory runs out. The name is split into out->raw first and the other texts are
   derived from it. The caller releases them with keldro_name_texts_free, also after EINVAL when
   out was given, because the category then holds an allocated "error". */
int keldro_names_format(keldro_detection_types *types, const char *engine_name, int16_t flags, keldro_name_texts *out)
{
    if (out == NULL) {
        return EINVAL;
    }
    memset(out, 0, sizeof *out);
    if (types == NULL || engine_name == NULL) {
        out->category = duplicate("error");
        return out->category == NULL ? ENOMEM : EINVAL;
    }
    keldro_detection_build(types);
    out->raw = calloc(1, sizeof *out->raw);
    /* Neither argument of the split can be NULL at this point, so a failure here means that calloc
       found no memory. */
    if (out->raw == NULL || !keldro_names_split(engine_name, out->raw)) {
        keldro_name_texts_free(out);
        return ENOMEM;
    }
    keldro_name_parts *parts = out->raw;

    char display[KELDRO_NAME_MAX + 1];
    keldro_names_display(parts, false, display);
    /* For "tr/Foo.A@R" the name is "TR/Foo.A", or the unchanged input when types->all is set. The
       information text below uses the shortened form in both cases. */
    out->malware_name = duplicate(types->all ? engine_name : display);

    const char *format = information_format(parts->row, flags);
    if (format != NULL) {
        out->information = apply_format(format, display);
    }

    /* Drops the "@" and ends at the first space, so "@RS X" gives "RS". A name without flags gets
       an allocated empty string, not NULL. */
    const char *letters = parts->flag_text[0] == '@' ? parts->flag_text + 1 : parts->flag_text;
    out->flag_letters = malloc(strcspn(letters, " ") + 1);
    if (out->flag_letters != NULL) {
        copy_cut(out->flag_letters, strcspn(letters, " ") + 1, letters, strcspn(letters, " "));
    }

    out->category = duplicate(keldro_category_word(parts->row->category_class));

    /* For "tr/Foo" the code is "tr" as the engine wrote it when types->all is set, and the
       upper-case "TR" otherwise. */
    if (types->all) {
        copy_cut(parts->category_code, sizeof parts->category_code, engine_name, strcspn(engine_name, "/"));
    } else {
        copy_cut(parts->category_code, sizeof parts->category_code, parts->prefix, strlen(parts->prefix));
    }

    /* The allocations above are checked together here, which works because keldro_name_texts_free
       copes with the ones that are NULL. Missing information counts as a failure only if there was
       a format to fill in. */
    if (out->malware_name == NULL || (format != NULL && out->information == NULL) || out->flag_letters == NULL ||
        out->category == NULL) {
        keldro_name_texts_free(out);
        return ENOMEM;
    }
    return 0;
}
