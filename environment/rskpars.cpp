/*
** The method-compile grammar's getters: each call copies the parse-control
** block compiled from rskpars.g into memory of the host's current pool
** and, where the session's character set asks for it, translates the
** block's own copy of the symbol texts. The host method compiler calls
** them when it starts compiling method source.
*/
#include "rskpars.h"

#include <cstring>

#include "qov/cmpa.h"
#include "qov/sup.h"
#include "qovg_rskpars.h"

namespace {

/* Bytes of the compilation's pool (the step's task memory outside one), or the end of the run with 1016. */
void* currentBlock(uint64_t bytes) {
    QovsHostPool* pool = cmpcurpool();
    void* block = pool != nullptr ? pool->alloc(pool, bytes, 0) : xmtaloc(bytes, 0);
    if (block == nullptr) xexit(RSKPARS_RC_NOMEM, 0);
    return block;
}

}  // namespace

extern "C" {

QovParseControl* rsksmpg(void) {
    auto* pcb = static_cast<QovParseControl*>(currentBlock(sizeof(QovParseControl)));
    qovg_rsksmpg_fill(pcb);
    if (wztxdotr() != 0) {
        auto* symbols = static_cast<uint8_t*>(currentBlock(RSKPARS_SYMBOL_BYTES));
        std::memcpy(symbols, pcb->symbolTable, RSKPARS_SYMBOL_BYTES);
        pcb->symbolTable = symbols;
        xsfixsym(RSKPARS_TOKEN_CLASSES, RSKPARS_TERMINALS, RSKPARS_SYMBOL_BYTES, pcb);
    }
    return pcb;
}

QovParseControl* rskpars(void) { return rsksmpg(); }

}  // extern "C"
