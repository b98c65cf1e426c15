/*
** Small host services of the procedure libraries: the name splitter
** znamdiv, the time of day ztime and the number-to-field formatter wzfmff.
** Callers: the record-level table access and the environment store.
*/
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "qov/sup.h"
#include "supstate.h"

extern "C" {

QovStatus znamdiv(const char* name, int64_t len, QovsNameParts* out) {
    if (name == nullptr || out == nullptr) return QOV_S_BADARG;
    if (len < 0) len = static_cast<int64_t>(std::strlen(name));
    int64_t b = 0, e = len;
    while (b < e && name[b] == ' ') ++b;
    while (e > b && (name[e - 1] == ' ' || name[e - 1] == '\0')) --e;
    QovsNameParts parts{};
    int64_t start = b;
    for (int64_t i = b; i <= e; ++i) {
        if (i < e && name[i] != '.') continue;
        if (parts.levels == QOVS_NAME_LEVELS || i == start) return QOVS_S_BADNAME;
        parts.part[parts.levels] = name + start;
        parts.len[parts.levels] = static_cast<int32_t>(i - start);
        ++parts.levels;
        start = i + 1;
    }
    if (parts.levels == 0) return QOVS_S_BADNAME;
    *out = parts;
    return QOV_OK;
}

double ztime(void) {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    time_t now = tv.tv_sec;
    struct tm lt;
    ::localtime_r(&now, &lt);
    return lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec + tv.tv_usec / 1e6;
}

double wzdttme(void) {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    time_t now = tv.tv_sec;
    struct tm lt;
    ::localtime_r(&now, &lt);
    /* Seconds from 1960-01-01 to 1970-01-01, then the local time's offset. */
    return 315619200.0 + static_cast<double>(now) + static_cast<double>(lt.tm_gmtoff) + tv.tv_usec / 1e6;
}

double wzrlchr(const char* text, int32_t len) {
    uint64_t bits = 0xFFFFFE0000000000ull;
    double missing;
    std::memcpy(&missing, &bits, 8);
    if (text == nullptr || len <= 0 || len > 64) return missing;
    char buf[65];
    std::memcpy(buf, text, static_cast<size_t>(len));
    buf[len] = '\0';
    char* end = nullptr;
    double v = std::strtod(buf, &end);
    while (end != nullptr && *end == ' ') ++end;
    return end == buf || end == nullptr || *end != '\0' ? missing : v;
}

void wzcsdbl(void* value) {
    if (value == nullptr) return;
    double d;
    std::memcpy(&d, value, 8);
    if (d == 0.0) {
        d = 0.0;   /* -0 and 0 are one key */
        std::memcpy(value, &d, 8);
    }
}

void* xalanch(void) {
    qovs::Session* s = qovs::current();
    return s != nullptr ? s->anchor : nullptr;
}

QovStatus wzfmff(double value, int32_t width, char* out) {
    if (out == nullptr || width < 1 || width > 32) return QOV_S_BADARG;
    char buf[64];
    int n = 0;
    if (std::isnan(value)) {
        n = std::snprintf(buf, sizeof buf, ".");
    } else {
        for (int prec = width; prec >= 1; --prec) {
            n = std::snprintf(buf, sizeof buf, "%.*g", prec, value);
            if (n <= width) break;
        }
        if (n > width) {
            std::memset(out, '*', static_cast<size_t>(width));
            return QOV_OK;
        }
    }
    std::memset(out, ' ', static_cast<size_t>(width - n));
    std::memcpy(out + (width - n), buf, static_cast<size_t>(n));
    return QOV_OK;
}

}  // extern "C"
