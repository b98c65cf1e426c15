/*
** The export grammar's parse-control block: each call copies the static
** template compiled from veoexportg.g into memory of the host pool and, where
** the host needs it, translates the block's own copy of the symbol table.
*/
#include "veoexportg.h"

#include <cstring>

#include "pellicor.h"
#include "qov/sup.h"
#include "qovcmp.h"
#include "qovg_veoexportg.h"

namespace {

constexpr uint32_t kPoolFlags = 0x2004;

/* Bytes from the global anchor's host pool, or the end of the run with 1016. */
void* hostBlock(uint64_t bytes) {
    QovsGlobalAnchor* g = v_global_gcb_anchor;
    auto* pool = g != nullptr ? static_cast<QovsHostPool*>(g->hostPool) : nullptr;
    void* block = pool != nullptr ? pool->alloc(pool, bytes, kPoolFlags) : nullptr;
    if (block == nullptr) xexit(EXP_RC_RESOURCE, 0);
    return block;
}

}  // namespace

QovParseControl* veoexportg(void) {
    auto* pcb = static_cast<QovParseControl*>(hostBlock(sizeof(QovParseControl)));
    qovg_veoexportg_fill(pcb);
    if ((wztxdotr() & 0xFFFF) != 0) {
        const uint32_t bytes = pcb->extent.symbolBytes;
        auto* symbols = static_cast<uint8_t*>(hostBlock(bytes));
        std::memcpy(symbols, pcb->symbolTable, bytes);
        pcb->symbolTable = symbols;
        xsfixsym(VEOEXPORTG_TOKEN_CLASSES, VEOEXPORTG_TERMINALS, static_cast<int32_t>(bytes), pcb);
    }
    return pcb;
}
