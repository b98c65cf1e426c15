/*
** The rows that end a block of the cube information report: the root and
** worker nodes, the files of the first node with their display names and
** sizes, the stored files, the schema files, the size totals with the
** largest node of every file kind, each node's sizes on request, and the
** user files of the run; with the display texts of sizes and paths.
*/
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvuserfiles.h"
#include "client/grid/twvgridstate.h"
#include "client/grid/twvschema.h"
#include "twvcireport.h"

namespace {

constexpr const char kMaskedDir[] = "<system_pathname>";
constexpr int32_t kStoredFileMsg = 820;
constexpr int32_t kPortfolioStore = 2;
// An index into kKinds and into the files and sizes of a node record, as is kParameters below;
// both must change if the table's rows are moved.
constexpr int32_t kPrices = 1;
constexpr int32_t kParameters = 8;

/* A file kind of a node record: its property texts, message group and numbers. */
struct FileKind {
    const char* file;
    const char* size;
    int32_t group;
    int32_t nameMsg;
    int32_t sizeMsg;
    // Message number of the label in the per-node log row. kSchema leaves it 0, since perNodeRows
    // goes through kKinds alone.
    int32_t nodeMsg;
};
// The position in this table is the kind number k that also indexes files, sizes and figures, so
// its rows must stay in the order of the record's arrays. The order seen in the report comes from
// kOrder.
constexpr FileKind kKinds[TWV_NODE_FILES] = {
    {"Levelizations File", "Levelizations Size", 975, 791, 792, 5023},
    {"Prices File", "Prices Size", 975, 785, 786, 5024},
    {"Metadata File", "Metadata Size", 975, 793, 794, 5025},
    {"Project Data File", "Project Data Size", 975, 795, 796, 5026},
    {"Market States File", "Market States Size", 975, 789, 790, 5027},
    {"Positions File", "Positions Size", 975, 787, 788, 5028},
    {"Results File", "Results Size", 975, 2510, 2511, 5029},
    {"Benchmark File", "Benchmark Size", 976, 239, 240, 5030},
    {"Parameters File", "Parameters Size", 975, 1121, 1122, 5031},
};
// Kind numbers in report order: prices, positions and results lead, parameters close. Each number
// from 0 to 8 stands here once; leaving one out would drop that kind from the file rows, the
// totals and the per-node sizes.
constexpr int32_t kOrder[TWV_NODE_FILES] = {1, 5, 6, 4, 0, 2, 3, 7, 8};

// Looks at no more than cap bytes, so a field filled to its end without a NUL is not read past.
int32_t textLength(const char* text, int32_t cap) {
    return static_cast<int32_t>(strnlen(text, static_cast<size_t>(cap)));
}

// A leading blank counts as empty, so a field padded with blanks is treated like one that starts
// with a NUL.
bool filled(const char* path) { return path[0] != '\0' && path[0] != ' '; }

/* Append length bytes of text to out at *at (cap bytes with the NUL), cutting what does not fit. */
void append(char* out, int32_t cap, int32_t* at, const char* text, int32_t length) {
    // One byte is held back for the NUL. With cap 10 and *at 7 the room is 2: a text of five bytes
    // adds two, *at becomes 9, and later calls add nothing.
    const int32_t room = cap - 1 - *at;
    const int32_t n = length < room ? length : room;
    if (n > 0) std::memcpy(out + *at, text, static_cast<size_t>(n));
    *at += n > 0 ? n : 0;
    out[*at] = '\0';
}

/* The place of the last '/' or '\' before end, or -1. */
int32_t lastSeparator(const char* path, int32_t end) {
    for (int32_t i = end - 1; i >= 0; --i)
        if (path[i] == '/' || path[i] == '\\') return i;
    return -1;
}

/* The head of a display name: the path up to end, its directory replaced when masked. */
void displayHead(const char* path, int32_t end, bool masked, char* out, int32_t cap, int32_t* at) {
    // The separator itself is kept, because the tail is copied from sep: "/data/run/px" becomes
    // "<system_pathname>/px". A path without a separator has no directory to hide and is shown as
    // it is, masked or not.
    const int32_t sep = masked ? lastSeparator(path, end) : -1;
    if (sep >= 0) {
        append(out, cap, at, kMaskedDir, static_cast<int32_t>(sizeof kMaskedDir) - 1);
        append(out, cap, at, path + sep, end - sep);
    } else {
        append(out, cap, at, path, end);
    }
}

/* The worst-case figures of one file kind over the workers. */
struct KindFigures {
    uint64_t total;
    uint64_t largest;
    // Points into the worker's record instead of holding a copy, so the records must outlive the
    // figures. It is null until the first worker is seen.
    const char* node;
};

/* Whether the per-node size row of kind k is printed for record m. */
bool perNodeShown(const TwvCubeMachine& m, int32_t k, int32_t storeType) {
    if (k == kPrices && storeType == kPortfolioStore) return false;
    // With a positive hdfsMark the size alone decides and the file name is not looked at.
    // Otherwise a name is required, and a named file of size 0 still gets its row unless it is the
    // parameters file.
    if (m.hdfsMark >= 1) return m.sizes[k] != 0;
    if (!filled(m.files[k])) return false;
    return k != kParameters || m.sizes[k] != 0;
}

// Writes one row per worker and shown kind, worker by worker. The root's record, which follows the
// workers, is not reached. A masked report gets none of these rows.
void perNodeRows(TwvCiReport& r, const TwvCubeMachine* records, int32_t stride, int32_t workers) {
    if (r.masked) return;
    const int32_t storeType = r.state->cubeKind;
    for (int32_t j = 0; j < workers; ++j) {
        // Worker j's record lies at j * stride; the product is formed in 64 bits so that it can't
        // overflow an int32_t.
        const TwvCubeMachine& m = records[static_cast<int64_t>(j) * stride];
        const int32_t nodeLength = textLength(m.machine, TWV_PATH_BYTES);
        for (int32_t k : kOrder) {
            if (!perNodeShown(m, k, storeType)) continue;
            char text[64];
            const int32_t t = twvCiSizeText(static_cast<uint64_t>(m.sizes[k]), text, sizeof text);
            if (r.log != 0) {
                char label[256];
                int64_t n = 0;
                // If the message text can't be had, n = 0 makes the log line print an empty label,
                // and the unset buffer is not read.
                if (xpmstr(975, kKinds[k].nodeMsg, label, sizeof label - 1, &n) != QOV_OK) n = 0;
                xpslog("%.*s %.*s: %.*s", static_cast<int>(n), label, static_cast<int>(nodeLength), m.machine,
                       static_cast<int>(t), text);
            }
            char property[TWV_PATH_BYTES + 64];
            const int32_t p = std::snprintf(property, sizeof property, "%s (%.*s)", kKinds[k].size,
                                            static_cast<int>(nodeLength), m.machine);
            setCProperty(r, property, text, t);
            if (p < 0) break;
        }
    }
}

}  // namespace

// The name goes through twvCiFileDisplay and is reported in both modes, while the size is left out
// of a masked report. The log lines depend on r.log; the properties are set either way.
void printFileAndSize(TwvCiReport& r, int32_t nameGroup, int32_t sizeGroup, int32_t nameMessage, int32_t sizeMessage,
                      const char* path, const char* fileProperty, const char* sizeProperty, uint64_t size) {
    // Twice the path size, because the placeholders can make the shown name longer than the path.
    char shown[2 * TWV_PATH_BYTES];
    const int32_t n = twvCiFileDisplay(path, r.masked, shown, sizeof shown);
    if (r.log != 0) xpmlog(nameGroup, nameMessage, "%.*s", static_cast<int>(n), shown);
    setCProperty(r, fileProperty, shown, n);
    if (r.masked) return;
    char text[64];
    const int32_t t = twvCiSizeText(size, text, sizeof text);
    if (r.log != 0) xpmlog(sizeGroup, sizeMessage, "%.*s", static_cast<int>(t), text);
    setCProperty(r, sizeProperty, text, t);
}

void printFilenameOnly(TwvCiReport& r, int32_t message, const char* path, const char* property) {
    char shown[2 * TWV_PATH_BYTES];
    const int32_t n = twvCiStoredDisplay(path, r.masked, shown, sizeof shown);
    twvCiText(r, property, message, shown, n);
}

void outputRootNode(TwvCiReport& r, const char* name, int32_t length) {
    if (r.log != 0) xpmlog(975, 784, "%.*s", static_cast<int>(length), name);
    setCProperty(r, "Root Node", name, length);
}

// The upper bounds belong to the smaller unit: 1024 gives "1024 Bytes", 1536 gives "1.50 KB" and
// 1048576 gives "1024.00 KB". Returns the length of the text in out.
int32_t twvCiSizeText(uint64_t n, char* out, int32_t cap) {
    int written = 0;
    if (n <= 1024) {
        written = std::snprintf(out, static_cast<size_t>(cap), "%" PRIu64 " %s", n, "Bytes");
    } else if (n <= 0x100000u) {
        written = std::snprintf(out, static_cast<size_t>(cap), "%.2f %s", static_cast<double>(n) / 1024.0, "KB");
    } else if (n <= 0x40000000u) {
        written = std::snprintf(out, static_cast<size_t>(cap), "%.2f %s", static_cast<double>(n) / 1048576.0, "MB");
    } else {
        written = std::snprintf(out, static_cast<size_t>(cap), "%.2f %s", static_cast<double>(n) / 1073741824.0, "GB");
    }
    if (written < 0) written = 0;
    // snprintf returns the length the full text would have had, so a cut text is reported as the
    // cap - 1 bytes that are really there.
    return written < cap ? written : cap - 1;
}

// Replaces the two parts between the last three underscores by fixed words, so names from
// different runs look alike: "/tmp/px_881_1700_n1.dat" becomes "/tmp/px_<pid>_<timestamp>_n1.dat".
// A path with fewer than three underscores keeps its whole name.
int32_t twvCiFileDisplay(const char* path, bool masked, char* out, int32_t cap) {
    const int32_t n = textLength(path, TWV_PATH_BYTES);
    int32_t marks[3] = {-1, -1, -1};
    int32_t found = 0;
    // Runs from the end, so marks[0] is the last underscore and marks[2] the leftmost of the
    // three, where the head ends.
    for (int32_t i = n - 1; i >= 0 && found < 3; --i)
        if (path[i] == '_') marks[found++] = i;
    int32_t at = 0;
    out[0] = '\0';
    if (found < 3) {
        displayHead(path, n, masked, out, cap, &at);
        return at;
    }
    displayHead(path, marks[2], masked, out, cap, &at);
    static constexpr char kMiddle[] = "_<pid>_<timestamp>_";
    append(out, cap, &at, kMiddle, static_cast<int32_t>(sizeof kMiddle) - 1);
    append(out, cap, &at, path + marks[0] + 1, n - marks[0] - 1);
    return at;
}

// Everything from the last underscore on gives way to "_<uid>", an extension included:
// "/cubes/risk_7f3a" is shown as "/cubes/risk_<uid>". Without an underscore the path is shown
// whole.
int32_t twvCiStoredDisplay(const char* path, bool masked, char* out, int32_t cap) {
    const int32_t n = textLength(path, TWV_PATH_BYTES);
    int32_t last = -1;
    for (int32_t i = n - 1; i >= 0 && last < 0; --i)
        if (path[i] == '_') last = i;
    int32_t at = 0;
    out[0] = '\0';
    displayHead(path, last < 0 ? n : last, masked, out, cap, &at);
    if (last >= 0) append(out, cap, &at, "_<uid>", 6);
    return at;
}

// Expects workers + 1 records, stride apart, with the root's after those of the workers. With no
// workers, records[0] is the root itself, the worker list is empty and no totals appear.
void twvCiNodeRows(TwvCiReport& r, const TwvCubeMachine* records, int32_t stride, int32_t workers) {
    if (records == nullptr || workers < 0) return;
    RGRDStr* state = r.state;
    const TwvCubeMachine& root = records[static_cast<int64_t>(workers) * stride];
    const int32_t rootLength = textLength(root.machine, TWV_PATH_BYTES);
    outputRootNode(r, root.machine, rootLength);

    KindFigures figures[TWV_NODE_FILES] = {};
    TwvCiList list = twvCiListBegin(r, "Worker Nodes", 783, false);
    for (int32_t j = 0; j < workers; ++j) {
        const TwvCubeMachine& m = records[static_cast<int64_t>(j) * stride];
        bufferedSetCProperty(r, list, m.machine, textLength(m.machine, TWV_PATH_BYTES));
        for (int32_t k = 0; k < TWV_NODE_FILES; ++k) {
            const auto size = static_cast<uint64_t>(m.sizes[k]);
            figures[k].total += size;
            /* ties keep the earlier node */
            if (figures[k].node == nullptr || size > figures[k].largest) {
                figures[k].largest = size;
                figures[k].node = m.machine;
            }
        }
    }
    twvCiListEnd(r, list);

    // File names and sizes in the single-file rows come from this one record; the other workers
    // show up in the totals and the per-node rows.
    const TwvCubeMachine& first = records[0];
    if (first.hdfsMark > 0) {
        if (filled(first.hdfsInitial))
            printFilenameOnly(r, kStoredFileMsg, first.hdfsInitial, "HDFS Initial Cube File");
        if (filled(first.hdfsSecondary))
            printFilenameOnly(r, kStoredFileMsg, first.hdfsSecondary, "HDFS Secondary Cube File");
        if (state->cubeDesc.version > 133)
            twvCiNumber(r, "Number of HDFS Cube Copies", 2541, state->cubeDesc.hdfsCopies);
    }
    if (filled(first.hdfsStates))
        printFilenameOnly(r, kStoredFileMsg, first.hdfsStates, "HDFS Cube Market States File");
    for (int32_t k : kOrder) {
        // Prices are passed over for a portfolio store here and in perNodeShown; both tests have
        // to agree.
        if (!filled(first.files[k]) || (k == kPrices && state->cubeKind == kPortfolioStore)) continue;
        const FileKind& f = kKinds[k];
        printFileAndSize(r, f.group, f.group, f.nameMsg, f.sizeMsg, first.files[k], f.file, f.size,
                         static_cast<uint64_t>(first.sizes[k]));
    }
    static constexpr FileKind kSchema = {"Schema File", "Schema Size", 975, 1137, 1138, 0};
    for (auto* s = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); s != nullptr; s = s->next) {
        // nodeFiles is read from its start, which gives the first name in it, and nodeValues[0] is
        // its size, or 0 when there are no values.
        if (s->mode != 1 || s->nodeFiles == nullptr || s->nodeFileCount < 1 || !filled(s->nodeFiles)) continue;
        printFileAndSize(r, kSchema.group, kSchema.group, kSchema.nameMsg, kSchema.sizeMsg, s->nodeFiles, kSchema.file,
                         kSchema.size, s->nodeValues != nullptr ? static_cast<uint64_t>(s->nodeValues[0]) : 0);
    }
    twvCiNumber(r, "Number of Basecells", 797, first.kept);

    for (int32_t k : kOrder) {
        const KindFigures& f = figures[k];
        // A kind without bytes gets no totals. This also guarantees that f.node is set below,
        // since a total above 0 needs at least one worker. Sizes of 300, 700 and 700 give "1.66
        // KB" in total, "700 Bytes" as the largest and the second worker as its node.
        if (f.total == 0) continue;
        char total[64];
        char largest[64];
        const int32_t t = twvCiSizeText(f.total, total, sizeof total);
        const int32_t l = twvCiSizeText(f.largest, largest, sizeof largest);
        const int32_t nodeLength = textLength(f.node, TWV_PATH_BYTES);
        if (r.log != 0) {
            const char* values[3] = {total, largest, f.node};
            const int32_t lengths[3] = {t, l, nodeLength};
            for (int32_t i = 0; i < 3; ++i) {
                char label[256];
                int64_t n = 0;
                // Messages 5020 to 5022 are the labels for total, largest and node, in the order
                // of values and lengths.
                if (xpmstr(975, 5020 + i, label, sizeof label - 1, &n) != QOV_OK) n = 0;
                xpslog("%.*s %s: %.*s", static_cast<int>(n), label, kKinds[k].file, static_cast<int>(lengths[i]),
                       values[i]);
            }
        }
        char property[96];
        std::snprintf(property, sizeof property, "%s Total Size", kKinds[k].file);
        setCProperty(r, property, total, t);
        std::snprintf(property, sizeof property, "%s Max Size", kKinds[k].file);
        setCProperty(r, property, largest, l);
        std::snprintf(property, sizeof property, "%s Max Worker", kKinds[k].file);
        setCProperty(r, property, f.node, nodeLength);
    }
    if ((r.mode & TWV_CI_PER_NODE) != 0 && workers > 0) perNodeRows(r, records, stride, workers);
}

// Without a user file record the count 0 is the one row written. Otherwise count, path, names,
// status and file system type follow in that order.
void writeUserFileNames(TwvCiReport& r) {
    const auto* u = static_cast<const TwvUserFiles*>(r.state->gridSetup.userFiles);
    if (u == nullptr) {
        twvCiNumber(r, "Number of User Files", 1140, 0);
        return;
    }
    // The destination names are used when there are some, else the source names; count and names
    // must come from the same side.
    const bool stored = u->destCount >= 1 && u->destNames != nullptr;
    const int32_t count = stored ? u->destCount : u->srcCount;
    char* const* names = stored ? u->destNames : u->srcNames;
    twvCiNumber(r, "Number of User Files", 1140, count);
    // Chosen apart from the names: a destination directory is taken even when the names are the
    // source's.
    const char* dir = u->destDir != nullptr ? u->destDir : u->srcDir;
    const int32_t dirLength = dir != nullptr ? static_cast<int32_t>(std::strlen(dir)) : 0;
    if (r.log != 0 && dirLength > 0) xpmlog(975, 1139, "%.*s", static_cast<int>(dirLength), dir);
    setCProperty(r, "User File Path", dir != nullptr ? dir : "", dirLength);
    TwvCiList list = twvCiListBegin(r, "User File Names", 1141, true);
    for (int32_t i = 0; i < count && names != nullptr; ++i) {
        // A null entry is left out of the list but stays in the number reported above.
        if (names[i] == nullptr) continue;
        twvCiListPut(r, list, "\"", 1);
        twvCiListPut(r, list, names[i], static_cast<int32_t>(std::strlen(names[i])));
        twvCiListPut(r, list, "\" ", 2);
    }
    twvCiListEnd(r, list);
    const char* status = (u->gridAnswer & TWV_UF_DIR_EXISTED) != 0 ? "PRE-EXISTING" : "NEW";
    twvCiText(r, "User File Path Status", 1142, status, static_cast<int32_t>(std::strlen(status)));
    const char* kind = (u->gridAnswer & TWV_UF_SHARED_FS) != 0 ? "SHARED" : "REPLICATED";
    twvCiText(r, "User File System Type", 1143, kind, static_cast<int32_t>(std::strlen(kind)));
}
