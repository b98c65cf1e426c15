/*
** The procedure grammar's parse-control block: each call copies the static
** template compiled from tavrel.g into memory of the host pool and, where
** the host needs it, translates the block's own copy of the symbol table.
*/
#include "tavrelg.h"

#include <cstring>

#include "morvane.h"
#include "qov/extension.h"
#include "qovcmp.h"
#include "qovg_tavrel.h"

namespace {

/* Bytes from the global anchor's host pool, or the end of the run with 1016. */
void* hostBlock(uint64_t bytes) {
    QovsGlobalAnchor* g = v_global_gcb_anchor;
    auto* pool = g != nullptr ? static_cast<QovsHostPool*>(g->hostPool) : nullptr;
    void* block = pool != nullptr ? pool->alloc(pool, bytes, TAVRELG_POOL_FLAGS) : nullptr;
    if (block == nullptr) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(rgrdCurrent(), TWV_RC_RESOURCE, 0);
    }
    return block;
}

}  // namespace

QOV_EXPORT QovParseControl* tavrelg(void) {
    auto* pcb = static_cast<QovParseControl*>(hostBlock(sizeof(QovParseControl)));
    qovg_tavrelg_fill(pcb);
    if (wztxdotr() != 0) {
        auto* symbols = static_cast<uint8_t*>(hostBlock(TAVRELG_SYMBOL_BYTES));
        std::memcpy(symbols, pcb->symbolTable, TAVRELG_SYMBOL_BYTES);
        pcb->symbolTable = symbols;
        xsfixsym(TAVRELG_TOKEN_CLASSES, TAVRELG_TERMINALS, TAVRELG_SYMBOL_BYTES, pcb);
    }
    return pcb;
}
