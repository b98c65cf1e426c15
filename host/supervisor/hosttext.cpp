/*
** The character-set services procedure grammars use: whether texts must be
** translated to the host character set (wztxdotr) and the translation of a
** grammar's symbol table in place (xsfixsym), both through conversion
** table 0 of the session's global anchor.
*/
#include "qov/parser.h"
#include "qov/sup.h"
#include "supstate.h"

namespace {

/* Conversion table 0 of the session's anchor, or null outside a session. */
const uint8_t* hostTable() {
    qovs::Session* s = qovs::current();
    return s != nullptr && s->anchor != nullptr ? s->anchor->xlate[0] : nullptr;
}

}  // namespace

extern "C" int32_t wztxdotr(void) {
    const uint8_t* t = hostTable();
    if (t == nullptr) return 0;
    for (int c = 0; c < 256; ++c) {
        if (t[c] != c) return 1;
    }
    return 0;
}

extern "C" QovStatus xsfixsym(int32_t classCount, int32_t terminals, int32_t symbolBytes,
                              QovParseControl* pcb) {
    if (pcb == nullptr || pcb->symbolTable == nullptr || classCount < 0 || terminals < classCount ||
        symbolBytes < 0) {
        return QOV_S_BADARG;
    }
    /* The caller hands its own writable copy of the table. */
    auto* table = const_cast<uint8_t*>(pcb->symbolTable);
    int32_t at = 0;
    for (int32_t k = 0; k < terminals; ++k) {
        if (at >= symbolBytes) return QOV_S_BADARG;
        int32_t len = table[at];
        if (at + 1 + len > symbolBytes) return QOV_S_BADARG;
        at += 1 + len;
    }
    if (at != symbolBytes) return QOV_S_BADARG;
    const uint8_t* t = hostTable();
    if (t == nullptr) return QOV_OK;
    at = 0;
    for (int32_t k = 0; k < terminals; ++k) {
        int32_t len = table[at];
        if (k >= classCount) {
            for (int32_t i = 1; i <= len; ++i) table[at + i] = t[table[at + i]];
        }
        at += 1 + len;
    }
    return QOV_OK;
}
