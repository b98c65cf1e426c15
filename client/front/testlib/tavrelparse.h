/*
** A parse of procedure text over the procedure grammar in the test's own
** process, as a step's parser runs it: the statement nodes it gives are
** what the statement handlers read. Used by the grammar's and the
** handlers' tests.
*/
#pragma once

#include <cstdint>
#include <string>

#include "qov/parser.h"
#include "qov/sup.h"
#include "qovg_tavrel.h"
#include "supstate.h"
#include "tavrelg.h"

/* A parse of procedure text over the grammar, as a step's parser runs it. */
struct TavrelParse {
    alignas(16) uint8_t task[QOVP_TASK_BLOCK_SIZE]{};
    QovpSource src{};
    QovParseControl pcb{};
    QovParseParams params{};
    std::string text;
    int32_t errors = 0;
    int32_t rc = -1;

    TavrelParse() {
        qovg_tavrelg_fill(&pcb);
        pcb.tokenCallback = xttk;
        pcb.semanticCallback = xsem;
        QovpParseTask* t = qovp_task(task);
        t->source = &src;
        t->report = [](void* user, int32_t sev, int32_t, int32_t, const char*) {
            if (sev == QOVP_REPORT_ERROR) ++static_cast<TavrelParse*>(user)->errors;
        };
        t->reportUser = this;
    }
    ~TavrelParse() { qovp_task_release(qovp_task(task)); }
    TavrelParse(const TavrelParse&) = delete;
    TavrelParse& operator=(const TavrelParse&) = delete;

    /* Parse "TAVREL <program>": the source starts behind the keyword. */
    int32_t run(const std::string& program) {
        text = "TAVREL " + program;
        src = QovpSource{};
        src.text = text.data();
        src.length = static_cast<int64_t>(text.size());
        src.offset = 6;
        src.line = 1;
        src.column = 7;
        rc = xsproc(&pcb, task, 0, &params, 0, 0);
        return rc;
    }
    QovpStmtNode* node(size_t i) {
        QovpStmtNode* n = qovp_task(task)->head;
        while (n != nullptr && i-- > 0) n = n->next;
        return n;
    }
};

