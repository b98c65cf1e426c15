/*
** Items of the open cube descriptor: opening by key, appending writes that
** mark the store failed when one does not go through, reads bounded by
** what the item holds, and the bounded counted-text reader. Called by
** every reader and writer of the descriptor's objects.
*/
#include "twvcubeio.h"

#include <cstring>
#include <iterator>

#include "client/front/morvane.h"

namespace {

// Size of the wide key buffer in twvCubeItemOpen; a longer key is never looked up and comes back
// as an absent item.
constexpr int32_t kKeyMax = 64;

}  // namespace

QoveitemExt* twvCubeItemExt(const RGRDStr* state) {
    return reinterpret_cast<QoveitemExt*>(state->cubeDescStore.itemExt);
}

// A zero length succeeds without calling write, so p may then be null. A later success does not
// clear status or the failed mark, so a writer can ignore single results.
bool TwvCubeItem::put(const void* p, int64_t n) {
    if (item == nullptr) return false;
    int32_t st = 0;
    if (n > 0) item->write(item, p, static_cast<int32_t>(n), &st);
    if (st != 0) {
        status = st;
        state->cubeDesc.failed = 1;
        return false;
    }
    return true;
}

bool TwvCubeItem::text(const char* p, int32_t n) {
    if (n < 0) n = 0;
    // The count goes out first and the bytes follow only if it went through; an empty or null text
    // of length 0 is stored as the four count bytes alone.
    return i32(n) && put(p, n);
}

// An absent item holds 0 bytes, so size checks made against this value reject any positive count.
int64_t TwvCubeItem::left() const { return item != nullptr ? item->size - item->position : 0; }

bool TwvCubeItem::get(void* p, int64_t n, const int32_t* map) {
    // Checked before the read, so a request past the end consumes nothing: with 6 bytes left, an
    // 8-byte read fails and a 4-byte read still works.
    if (item == nullptr || n < 0 || n > left()) {
        shortRead = 1;
        return false;
    }
    if (n == 0) return true;
    int32_t st = 0;
    item->read(item, p, static_cast<int32_t>(n), map, &st);
    if (st != 0) {
        shortRead = 1;
        return false;
    }
    return true;
}

TwvCubeItem twvCubeItemOpen(RGRDStr* state, const char* key, int32_t keyLen, int32_t access) {
    TwvCubeItem it{state, nullptr, access == TWV_ITEM_WRITE ? 1 : 0, 0, 0};
    QoveitemExt* x = twvCubeItemExt(state);
    auto* store = static_cast<QoveitemStore*>(state->cubeDescStore.store);
    if (x == nullptr || store == nullptr || keyLen <= 0 || keyLen > kKeyMax) return it;
    QOVChar wide[kKeyMax];
    // Going through unsigned char keeps a byte above 127 from being sign-extended into a different
    // wide character.
    for (int32_t i = 0; i < keyLen; ++i) wide[i] = static_cast<QOVChar>(static_cast<unsigned char>(key[i]));
    int32_t st = 0;
    QoveitemItem* item = x->openItem(x, store, wide, keyLen, access, &st);
    // An item handed back with an error status is closed here, so callers need to test only for a
    // null item.
    if (item != nullptr && st != 0) {
        item->close(item);
        item = nullptr;
    }
    it.item = item;
    it.status = st;
    // Only a failed open for writing marks the store; an item missing on read is left for the
    // caller to judge.
    if (item == nullptr && it.write != 0) state->cubeDesc.failed = 1;
    TwvCubeDesc& d = state->cubeDesc;
    // Listed so that twvCubeCloseOpenItems can close it when a refusal ends the step before
    // twvCubeItemClose is reached.
    if (item != nullptr && d.openItemCount < static_cast<int32_t>(std::size(d.openItems))) d.openItems[d.openItemCount++] = item;
    return it;
}

void twvCubeItemClose(TwvCubeItem& it) {
    if (it.item == nullptr) return;
    TwvCubeDesc& d = it.state->cubeDesc;
    for (int32_t i = 0; i < d.openItemCount; ++i) {
        if (d.openItems[i] != it.item) continue;
        // The last entry fills the gap, so order is not kept: closing A in A, B, C leaves C, B.
        d.openItems[i] = d.openItems[--d.openItemCount];
        break;
    }
    it.item->close(it.item);
    it.item = nullptr;
}

void twvCubeCloseOpenItems(RGRDStr* state) {
    TwvCubeDesc& d = state->cubeDesc;
    while (d.openItemCount > 0) {
        auto* item = static_cast<QoveitemItem*>(d.openItems[--d.openItemCount]);
        item->close(item);
    }
}

void twvCubeRefuse(RGRDStr* state, const char* what) {
    const TwvCubeDesc& d = state->cubeDesc;
    xpmlog(TWV_MSG_GROUP, 432, "%s %.*s", what, static_cast<int>(d.pathLength), d.path != nullptr ? d.path : "");
    HandleXexit(state, TWV_RC_IO, 0);
}

void twvCubeRefuseValue(RGRDStr* state, const char* key, const char* field, int64_t value) {
    const TwvCubeDesc& d = state->cubeDesc;
    xpmlog(TWV_MSG_GROUP, 3946, "%s %s %lld %.*s", key, field, static_cast<long long>(value),
           static_cast<int>(d.pathLength), d.path != nullptr ? d.path : "");
    HandleXexit(state, TWV_RC_IO, 0);
}

void* twvCubeAlloc(RGRDStr* state, uint64_t bytes) {
    QOVPool* pool = state->procPool;
    // A request for 0 bytes returns null without a message, so callers with an empty count get no
    // block.
    void* p = pool != nullptr && bytes > 0 ? pool->alloc(pool, bytes, QOV_ALLOC_ZERO) : nullptr;
    if (p == nullptr && bytes > 0) {
        xpmlog(TWV_MSG_GROUP, 441, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    return p;
}

bool twvCubeGetText(TwvCubeItem& it, char* dst, int32_t cap, int32_t* len, const char* what) {
    int32_t n = 0;
    if (!it.getI32(&n)) return false;
    *len = n;
    dst[0] = '\0';
    // The length stays -1 here, so a caller must clamp it before using it as a size.
    if (n == -1) return true;
    // n equal to cap is refused because the NUL needs a byte: a 33-byte field takes at most 32
    // characters.
    if (n < 0 || n >= cap || n > it.left()) twvCubeRefuse(it.state, what);
    it.get(dst, n);
    dst[n] = '\0';
    return true;
}

bool twvCubeGetPoolText(TwvCubeItem& it, char** out, int32_t* len, const char* what) {
    int32_t n = 0;
    *out = nullptr;
    if (!it.getI32(&n)) return false;
    *len = n;
    if (n == -1) return true;
    if (n < 0 || n > it.left()) twvCubeRefuse(it.state, what);
    // The extra zeroed byte is the terminator; a length of 0 therefore gives an empty string,
    // while -1 gives null.
    auto* p = static_cast<char*>(twvCubeAlloc(it.state, static_cast<uint64_t>(n) + 1));
    it.get(p, n);
    *out = p;
    return true;
}
