/*
** Test helper of the procedure front end: a procedure statement parsed with
** the procedure grammar, its statement nodes at hand for the handlers.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qov/parser.h"
#include "qov/sup.h"
#include "qovg_tavrel.h"

/* A parse of "TAVREL <text>" over the procedure grammar. */
struct Parsed {
    alignas(16) uint8_t task[QOVP_TASK_BLOCK_SIZE]{};
    QovpSource src{};
    QovParseControl pcb{};
    QovParseParams params{};
    std::string text;

    explicit Parsed(const std::string& program) {
        qovg_tavrelg_fill(&pcb);
        pcb.tokenCallback = xttk;
        pcb.semanticCallback = xsem;
        qovp_task(task)->source = &src;
        text = "TAVREL " + program;
        src.text = text.data();
        src.length = static_cast<int64_t>(text.size());
        src.offset = 6;
        src.line = 1;
        src.column = 7;
        EXPECT_EQ(xsproc(&pcb, task, 0, &params, 0, 0), 0);
        EXPECT_EQ(qovp_task(task)->errors, 0) << program;
    }
    ~Parsed() { qovp_task_release(qovp_task(task)); }
    QovpStmtNode* node(size_t i = 0) {
        QovpStmtNode* n = qovp_task(task)->head;
        while (n != nullptr && i-- > 0) n = n->next;
        return n;
    }
};
