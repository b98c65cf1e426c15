/*
** The method language's grammar getter: a copy of the template that
** grammargen built from qovmethg.g, marked with the language's header word.
*/
#include "qovmethg.h"

#include <cstring>

#include "qov/extension.h"
#include "qovg_qovmethg.h"

extern "C" QOV_EXPORT QovMethGrammarBlock* qovmethg(QovMethGrammarBlock* block) {
    if (block == nullptr) return nullptr;
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    qovg_qovmethg_fill(&block->pcb);
    block->pcb.format = QOVMETHG_FORMAT;
    return block;
}
