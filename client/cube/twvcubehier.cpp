/*
** The cube descriptor's item "Hierarchies" (object kind 19): the run's
** portfolio hierarchies with their levels and the table of each
** hierarchy's method names, written after pricing and read back by a
** later run over the cube, a stored hierarchy replacing the statement's
** of the same name. Called by the descriptor's object frame.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvinputds.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr char kKey[] = "Hierarchies";
constexpr int32_t kKeyLen = sizeof kKey - 1;
constexpr uint64_t kRecordBytes = 192;      /* an input-table record as the statements hand them */
constexpr char kWhat[] = "HIERARCHIES";
constexpr int32_t kOptionsMax = 4096;
constexpr int32_t kTablesFrom = 100;     /* descriptors store table references from this version */
constexpr int32_t kTableCountFrom = 135; /* and their count from this one */
constexpr int32_t kSlotLeast = 32;       /* a table slot with every text empty */

int32_t textLength(const char* s, size_t cap) { return s != nullptr ? static_cast<int32_t>(strnlen(s, cap)) : 0; }

/* One table slot: library, table, engine, path, options and the open flag; an empty slot in its blank form. */
void writeSlot(TwvCubeItem& it, const InputTableRef* ref) {
    static const char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (ref == nullptr || ref->libref[0] == '\0' || ref->libref[0] == ' ') {
        it.put(kBlanks, 8);
        it.i32(0);
        it.put(kBlanks, 8);
        it.i32(0);
        it.i32(0);
        it.i32(1);
        return;
    }
    it.put(ref->libref, 8);
    it.text(ref->member, textLength(ref->member, sizeof ref->member));
    if (ref->engine[0] == '\0') it.put(kBlanks, 8);
    else it.put(ref->engine, 8);
    it.text(ref->path, textLength(ref->path, 4096));
    /* a library's options go without their credential value */
    char options[kOptionsMax];
    it.text(options, twvCubeWithoutCredentials(ref->options, options, sizeof options));
    it.i32(1);
}

/* A stored slot into a fresh input-table record, or null when its library reference is blank. */
InputTableRef* readSlot(TwvCubeItem& it) {
    RGRDStr* state = it.state;
    char libref[8], engine[8];
    char* member = nullptr;
    char* path = nullptr;
    char* options = nullptr;
    int32_t len = 0, open = 0;
    if (!it.get(libref, 8) || !twvCubeGetPoolText(it, &member, &len, kWhat) || !it.get(engine, 8) ||
        !twvCubeGetPoolText(it, &path, &len, kWhat) || !twvCubeGetPoolText(it, &options, &len, kWhat) || !it.getI32(&open))
        twvCubeRefuse(state, kWhat);
    bool blank = true;
    for (char c : libref) blank &= c == ' ' || c == '\0';
    if (blank) return nullptr;
    auto* ref = static_cast<InputTableRef*>(twvCubeAlloc(state, kRecordBytes));
    std::memcpy(ref->libref, libref, 8);
    std::memcpy(ref->engine, engine, 8);
    if (member != nullptr) std::strncpy(ref->member, member, sizeof ref->member - 1);
    ref->path = path;
    ref->options = options;
    ref->present = 1;
    return ref;
}

TwvHierarchy* named(RGRDStr* state, const char* name) {
    for (TwvHierarchy* h = state->hierarchiesHead; h != nullptr; h = h->next)
        if (std::strcmp(h->name, name) == 0) return h;
    return nullptr;
}

void writeAll(TwvCubeItem& it, const RGRDStr* state) {
    int32_t count = 0;
    for (const TwvHierarchy* h = state->hierarchiesHead; h != nullptr; h = h->next) ++count;
    it.i32(count);
    for (const TwvHierarchy* h = state->hierarchiesHead; h != nullptr; h = h->next) {
        it.text(h->name, textLength(h->name, sizeof h->name));
        it.i32(h->levelCount);
        for (int32_t l = 0; l < h->levelCount; ++l) it.text(h->levelNames[l], textLength(h->levelNames[l], 4096));
        /* one slot: a run has one logical cube (a comparison join is not part of this build) */
        it.i32(h->rollup != nullptr ? 1 : 0);
        if (h->rollup != nullptr) writeSlot(it, static_cast<const InputTableRef*>(*h->rollup));
    }
}

void readAll(TwvCubeItem& it, RGRDStr* state) {
    int32_t count = 0;
    if (!it.getI32(&count) || count < 0 || count > it.left() / 8) twvCubeRefuse(state, kWhat);
    for (int32_t i = 0; i < count; ++i) {
        char name[73];
        int32_t len = 0;
        if (!twvCubeGetText(it, name, sizeof name, &len, kWhat)) twvCubeRefuse(state, kWhat);
        name[len > 0 ? (len < 35 ? len : 35) : 0] = '\0';
        TwvHierarchy* h = named(state, name);
        if (h != nullptr) {
            xpmlog(TWV_MSG_GROUP, 5014, "%.*s", len, name);
            h->levelNames = nullptr;
            h->levelNumbers = nullptr;
            h->rollup = nullptr;
        } else {
            h = static_cast<TwvHierarchy*>(twvCubeAlloc(state, sizeof(TwvHierarchy)));
            std::strcpy(h->name, name);
            if (state->hierarchiesTail != nullptr) state->hierarchiesTail->next = h;
            else state->hierarchiesHead = h;
            state->hierarchiesTail = h;
        }
        int32_t n = 0;
        if (!it.getI32(&n) || n < 0 || n > it.left() / 4) twvCubeRefuse(state, kWhat);
        h->levelCount = n;
        h->levelNames = static_cast<char**>(twvCubeAlloc(state, sizeof(char*) * static_cast<uint64_t>(n > 0 ? n : 1)));
        h->levelNumbers = static_cast<int32_t*>(twvCubeAlloc(state, 4 * static_cast<uint64_t>(n > 0 ? n : 1)));
        for (int32_t l = 0; l < n; ++l) {
            int32_t ln = 0;
            if (!twvCubeGetPoolText(it, &h->levelNames[l], &ln, kWhat) || h->levelNames[l] == nullptr) twvCubeRefuse(state, kWhat);
        }
        /* table references from version 100; up to 134 exactly one, without its count */
        int32_t slots = twvCubeStoredFrom(state, kTablesFrom) ? 1 : 0;
        if (twvCubeStoredFrom(state, kTableCountFrom) &&
            (!it.getI32(&slots) || slots < 0 || slots > it.left() / kSlotLeast))
            twvCubeRefuse(state, kWhat);
        InputTableRef* first = nullptr;
        for (int32_t s = 0; s < slots; ++s) {
            InputTableRef* ref = readSlot(it);
            if (s == 0) first = ref;
        }
        if (first != nullptr) {
            h->rollup = static_cast<void**>(twvCubeAlloc(state, sizeof(void*)));
            h->rollup[0] = first;
        }
    }
}

}  // namespace

int32_t ReadWriteHierarchies(RGRDStr* state, int32_t mode) {
    if (mode == TWV_CUBEOBJ_WRITE) {
        /* a run without hierarchies leaves the item out: a reader takes its absence as none */
        if (state->hierarchiesHead == nullptr) return 0;
        TwvCubeItem it = twvCubeItemOpen(state, kKey, kKeyLen, TWV_ITEM_WRITE);
        if (it.item == nullptr) {
            twvCubeNoteCannotWrite(state, kWhat);
            return 1;
        }
        writeAll(it, state);
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeItemOpen(state, kKey, kKeyLen, TWV_ITEM_READ);
    if (it.item == nullptr) return 0;
    readAll(it, state);
    twvCubeItemClose(it);
    return 0;
}
