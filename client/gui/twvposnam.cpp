/*
** The lookup of a position variable among name-info records, by name with
** case ignored, SOURCE and InstSource being one variable. The grid
** senders, the position set-up and the perturbation set-ups call it.
*/
#include "twvgui.h"

namespace {

/* Bytes of a record's name: up to its NUL, trailing blanks removed. */
int32_t recordNameLength(const NameInfo& r) {
    int32_t n = 0;
    while (n < 32 && r.name[n] != '\0') ++n;
    while (n > 0 && r.name[n - 1] == ' ') --n;
    return n;
}

bool isSourceName(const char* n, int32_t len) {
    return twvSameNameFold(n, len, "SOURCE", 6) || twvSameNameFold(n, len, "InstSource", 10);
}

}  // namespace

int32_t TwvFindPositionNamInfo(const NameInfo* records, int32_t count, const char* name, int32_t nameLength) {
    if (records == nullptr || name == nullptr) return -1;
    for (int32_t i = 0; i < count; ++i) {
        if (twvSameNameFold(records[i].name, recordNameLength(records[i]), name, nameLength)) return i;
    }
    if (!isSourceName(name, nameLength)) return -1;
    for (int32_t i = 0; i < count; ++i) {
        if (isSourceName(records[i].name, recordNameLength(records[i]))) return i;
    }
    return -1;
}
