/*
** Leaf writing of the exported item stores: open by wide name, append with
** the first failure kept and 976/115 written once, close once. Called by
** the export procedure and its store writers.
*/
#include "expitem.h"

#include <cstring>

#include "pellicor.h"
#include "qov/sup.h"

namespace {

constexpr uint32_t kNoEncoding = 0x803FE830u;   /* the language service knows no session encoding */

}  // namespace

extern "C" {

// The leaf is cleared before the open, so a caller that wants its own message number must set
// leaf->message after this returns; one set earlier is lost.
int32_t expLeafOpen(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name, int32_t len, ExpLeaf* leaf) {
    *leaf = ExpLeaf{};
    if (len < 0) len = static_cast<int32_t>(std::wcslen(name));
    int32_t status = 0;
    QoveitemItem* it = x->openItem(x, parent, name, len, QOVEITEM_WRITE, &status);
    if (it == nullptr || status != 0) {
        // An item that comes with a nonzero status is closed here because leaf->item stays null,
        // and expLeafClose would then skip it.
        if (it != nullptr) it->close(it);
        return status != 0 ? status : -1;
    }
    leaf->item = it;
    return 0;
}

int32_t expLeafOpenLogged(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name, int32_t len, ExpLeaf* leaf) {
    const int32_t st = expLeafOpen(x, parent, name, len, leaf);
    if (st == 0) return 0;
    xpmlog(EXP_MSG_GROUP, EXP_M_ITEMNOTOPEN, "%d", st);
    return 1;
}

bool expLeafWrite(ExpLeaf* leaf, const void* bytes, int64_t n) {
    // After the first failure every later write returns false without reaching the item, so a run
    // of writes logs one message and keeps the first status.
    if (leaf->failed) return false;
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        // The item takes a 32-bit length, so larger data goes out in pieces: 3,000,000,000 bytes
        // become 2,147,483,647 and then 852,516,353. With n 0 nothing is written and the result is
        // true.
        const int32_t piece = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
        int32_t status = 0;
        // Writing to a leaf without an open item counts as a failure with status -1.
        const int32_t rc = leaf->item != nullptr ? leaf->item->write(leaf->item, p, piece, &status) : -1;
        if (rc != 0 || status != 0) {
            leaf->status = status != 0 ? status : rc;
            leaf->failed = 1;
            xpmlog(EXP_MSG_GROUP, leaf->message != 0 ? leaf->message : EXP_M_WRITE, "%d", leaf->status);
            return false;
        }
        p += piece;
        n -= piece;
    }
    return true;
}

bool expLeafI32(ExpLeaf* leaf, int32_t v) { return expLeafWrite(leaf, &v, 4); }
bool expLeafI64(ExpLeaf* leaf, int64_t v) { return expLeafWrite(leaf, &v, 8); }
bool expLeafF64(ExpLeaf* leaf, double v) { return expLeafWrite(leaf, &v, 8); }

bool expLeafFixed(ExpLeaf* leaf, const char* name, int64_t len, int32_t width) {
    char field[64] = {};
    if (width > static_cast<int32_t>(sizeof field)) return false;
    // With width 40, a 45-byte name loses its last 5 bytes and a 4-byte name is followed by 36
    // zero bytes.
    if (len > width) len = width;
    if (len > 0) std::memcpy(field, name, static_cast<size_t>(len));
    return expLeafWrite(leaf, field, width);
}

bool expLeafText(ExpLeaf* leaf, const char* text, int32_t len) {
    if (len < 0) len = 0;
    return expLeafI32(leaf, len) && (len == 0 || expLeafWrite(leaf, text, len));
}

void expLeafClose(ExpLeaf* leaf) {
    if (leaf->item == nullptr) return;
    leaf->item->close(leaf->item);
    // Clearing the item makes a second close do nothing, while status and failed stay readable.
    leaf->item = nullptr;
}

int32_t expSessionEncoding(QOVHandle* h) {
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    int32_t encoding = ls != nullptr && ls->sessionEncoding != nullptr ? ls->sessionEncoding(ls) : 0;
    // Without a handle or service the encoding is 0, which differs from kNoEncoding, so h is not
    // dereferenced here when null.
    if (static_cast<uint32_t>(encoding) == kNoEncoding) {
        int64_t v = 0;
        int64_t size = sizeof v;
        encoding = h->qovNameValueGet(h, L"QOVNLS.QEL_SESSION_CEI", 22, QOV_NV_INT64, &v, &size) == QOV_OK
                       ? static_cast<int32_t>(v)
                       : 0;
    }
    return encoding;
}

QoveitemStore* expGroupOpen(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name, int32_t* status) {
    *status = 0;
    QoveitemStore* g =
        x->openStore(x, parent, name, static_cast<int32_t>(std::wcslen(name)), QOVEITEM_WRITE, status);
    if (g == nullptr || *status != 0) {
        if (g != nullptr) x->closeStore(x, g);
        // A null result thus comes with a nonzero status, even when the store reported none.
        if (*status == 0) *status = -1;
        return nullptr;
    }
    return g;
}

}  // extern "C"
