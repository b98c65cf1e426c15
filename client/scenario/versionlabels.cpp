/*
** Version labels: each numbering is a table of single numbers and ranges
** (a range's label carries a plus: that release or a later build of it)
** with fixed rules at the edges. Linked into the client procedure, the grid
** extension and the loader, which label versions in messages and printouts.
*/
#include "versionlabels.h"

namespace {

/* One listed number or range of numbers. */
struct VersionEntry {
    int32_t     first;           /* first number covered */
    int32_t     last;            /* last number covered; equal to first for a single number */
    const char* label;           /* ranges: the release label followed by "+" */
};

/* A numbering: the version this build writes and its listed entries in ascending order. */
struct Numbering {
    int32_t             current;      /* the version this build writes */
    const char*         currentLabel;
    const char*         aboveLabel;   /* currentLabel followed by "+" */
    const char*         olderLabel;   /* numbers above 0 and below the first entry */
    const VersionEntry* entries;
    int32_t             count;
    const VersionEntry* second;       /* the series from 1200, or null */
    int32_t             secondCount;
    const char*         secondAbove;  /* numbers above the second series' last release */
};

const char kUnknown[] = "Unknown";

const VersionEntry kGridFile[] = {
    {29, 29, "1.0"}, {30, 39, "1.0+"}, {40, 40, "2.0"}, {41, 59, "2.0+"}, {60, 60, "3.0"},
    {61, 84, "3.0+"}, {85, 85, "4.0"}, {86, 99, "4.0+"}, {100, 100, "5.0"}, {101, 112, "5.0+"},
};
const VersionEntry kCubeDesc[] = {
    {22, 22, "1.0"}, {23, 49, "1.0+"}, {50, 50, "2.0"}, {51, 89, "2.0+"}, {90, 90, "3.0"},
    {91, 129, "3.0+"}, {130, 130, "4.0"}, {131, 159, "4.0+"}, {160, 160, "5.0"}, {161, 174, "5.0+"},
};
const VersionEntry kExport[] = {
    {17, 17, "1.0"}, {18, 21, "1.0+"}, {22, 22, "1.1"}, {23, 25, "1.1+"}, {26, 26, "2.0"},
    {27, 31, "2.0+"}, {32, 32, "2.1"}, {33, 42, "2.1+"}, {43, 43, "3.0"}, {44, 58, "3.0+"},
    {59, 59, "4.0"}, {60, 69, "4.0+"}, {70, 70, "4.1"}, {71, 99, "4.1+"}, {100, 100, "5.0"},
    {101, 129, "5.0+"}, {130, 130, "5.1"},
};
const VersionEntry kProtocol[] = {
    {313, 313, "1.0"}, {314, 387, "1.0+"}, {389, 389, "2.0"}, {390, 413, "2.0+"}, {415, 415, "3.0"},
    {416, 575, "3.0+"}, {577, 577, "4.0"}, {578, 719, "4.0+"}, {723, 723, "5.0"},
};
const VersionEntry kProtocolSecond[] = {
    {1200, 1200, "6.0"}, {1201, 1299, "6.0+"}, {1300, 1301, "6.1 development"}, {1302, 1302, "6.1"},
};
const VersionEntry kServer[] = {
    {100, 100, "1.0"}, {101, 199, "1.0+"}, {200, 200, "2.0"}, {201, 299, "2.0+"}, {300, 300, "3.0"},
    {301, 399, "3.0+"}, {400, 400, "4.0"}, {401, 499, "4.0+"}, {501, 501, "5.0"},
};
const VersionEntry kServerSecond[] = {
    {1200, 1200, "6.0"}, {1201, 1299, "6.0+"}, {1300, 1300, "6.1 development"}, {1301, 1301, "6.1"},
};

template <int32_t N>
constexpr int32_t countOf(const VersionEntry (&)[N]) { return N; }

const Numbering kGridFileNumbering = {113, "5.1", "5.1+", "older than 1.0", kGridFile, countOf(kGridFile),
                                      nullptr, 0, nullptr};
const Numbering kCubeDescNumbering = {175, "5.1", "5.1+", "older than 1.0", kCubeDesc, countOf(kCubeDesc),
                                      nullptr, 0, nullptr};
const Numbering kExportNumbering = {131, "5.2", "5.2+", "older than 1.0", kExport, countOf(kExport), nullptr, 0,
                                    nullptr};
const Numbering kProtocolNumbering = {724, "5.1", "5.1+", "older than 1.0", kProtocol, countOf(kProtocol),
                                      kProtocolSecond, countOf(kProtocolSecond), "6.1+"};
const Numbering kServerNumbering = {502, "5.1", "5.1+", "older than 1.0", kServer, countOf(kServer),
                                    kServerSecond, countOf(kServerSecond), "6.1+"};

/* The entry covering v, or null. */
const char* lookup(const VersionEntry* e, int32_t n, int32_t v) {
    for (int32_t i = 0; i < n; ++i)
        if (v >= e[i].first && v <= e[i].last) return e[i].label;
    return nullptr;
}

/*
** The label of v: 0 is unknown; below the first entry older; the current
** version its own label; a listed number its entry; above the current
** version (below 1200 for numberings with a second series) the current
** label with a plus; from 1200 the second series, whose last release is
** followed by its plus label; anything else unknown.
*/
const char* label(const Numbering& nb, int32_t v) {
    if (v <= 0) return kUnknown;
    if (v < nb.entries[0].first) return nb.olderLabel;
    if (v == nb.current) return nb.currentLabel;
    if (nb.second != nullptr && v >= 1200) {
        const char* l = lookup(nb.second, nb.secondCount, v);
        if (l != nullptr) return l;
        const VersionEntry& top = nb.second[nb.secondCount - 1];
        return v > top.last ? nb.secondAbove : kUnknown;
    }
    const char* l = lookup(nb.entries, nb.count, v);
    if (l != nullptr) return l;
    if (v > nb.current) return nb.aboveLabel;
    return kUnknown;
}

}  // namespace

const char* GetGridFileVersionName(int32_t version) { return label(kGridFileNumbering, version); }
const char* GetCubeDescVersionName(int32_t version) { return label(kCubeDescNumbering, version); }
const char* GetExportVersionName(int32_t version) { return label(kExportNumbering, version); }
const char* GetProtocolVersionName(int32_t version) { return label(kProtocolNumbering, version); }
const char* GetServerVersionName(int32_t version) { return label(kServerNumbering, version); }
