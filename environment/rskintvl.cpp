/*
** Interval options: the interval name of an INTERVAL value parsed with the
** narrow interval parser, and the alignment letter taken from the value's
** last non-blank character; the value given, or the "INTERVAL" item of a
** host option list. Callers: horizons and analyses.
*/
#include "rskintvl.h"

#include <cstring>

#include "qov/sup.h"

extern "C" {

/*
** 0 with an empty descriptor for no width or "NONE" (any case); else the
** status of the parse, a failure also written to the debug log.
*/
int32_t get_interval_str(const char* text, int32_t width, NarrowIntervalDesc* d) {
    if (d == nullptr) return 1;
    std::memset(d, 0, sizeof *d);
    if (width <= 0 || text == nullptr) return 0;
    if (width == 4) {
        char u[4];
        for (int i = 0; i < 4; ++i) u[i] = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 32) : text[i];
        if (std::memcmp(u, "NONE", 4) == 0) return 0;
    }
    int32_t n = 0;
    while (n < width && text[n] != ' ') ++n;
    int32_t rc = zintstr(text, n, d);
    if (rc != 0) xebug("rskintvl: get_interval: bad interval name \"%.*s\".", width, text);
    return rc;
}

/*
** The last non-blank character, upper-cased, when it is B, E, M or S; else
** B. The letter comes from the whole value, so a name ending in one of the
** four letters gives it (MINUTE gives E).
*/
int32_t get_align_str(const char* text, int32_t len) {
    if (text == nullptr || len <= 0) return 'B';
    int32_t i = len - 1;
    while (i >= 0 && text[i] == ' ') --i;
    if (i < 0) return 'B';
    char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 32) : text[i];
    return c == 'B' || c == 'E' || c == 'M' || c == 'S' ? c : 'B';
}

/* The text of the list's "INTERVAL" item; empty when the list has none. */
static void intervalValue(SlList* options, const char** text, int16_t* len) {
    if (slgnc(options, "INTERVAL", 8, SL_FIND_NOCASE | SL_FIND_TRIM, text, len) != 0) {
        *text = "";
        *len = 0;
    }
}

int32_t get_interval(SlList* options, NarrowIntervalDesc* d) {
    const char* text = nullptr;
    int16_t len = 0;
    intervalValue(options, &text, &len);
    return get_interval_str(text, len, d);
}

int32_t get_align(SlList* options) {
    const char* text = nullptr;
    int16_t len = 0;
    intervalValue(options, &text, &len);
    return get_align_str(text, len);
}

}  // extern "C"
