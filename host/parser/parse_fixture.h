/*
** Test fixture of the parser tests: a task block with a source, reports
** kept with line and column, and RUN / QUIT callbacks that record the
** cumulative statement list they see.
*/
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "qov/parser.h"
#include "qovg_ptest.h"

namespace qovpt {

struct Report {
    int32_t severity;
    int32_t line;
    int32_t column;
    std::string text;
};

/* One callback as the test saw it: which one, and the keywords of the list. */
struct Call {
    char kind;                          /* 'R' run, 'B' second run, 'Q' quit */
    std::vector<std::string> keywords;  /* cumulative list at the call */
};

struct Parse {
    alignas(16) uint8_t task[QOVP_TASK_BLOCK_SIZE]{};
    QovpSource src{};
    QovParseControl pcb{};
    QovParseParams params{};
    std::string text;
    std::vector<Report> reports;
    std::vector<Call> calls;
    int32_t rc = -1;

    static Parse*& current() { static Parse* p = nullptr; return p; }

    Parse() {
        qovg_ptest_fill(&pcb);
        pcb.tokenCallback = xttk;
        pcb.semanticCallback = xsem;
        params.run = [] { return current()->record('R'); };
        params.run2 = [] { return current()->record('B'); };
        params.quit = [] { return current()->record('Q'); };
        QovpParseTask* t = qovp_task(task);
        t->source = &src;
        t->report = [](void* user, int32_t sev, int32_t line, int32_t col, const char* msg) {
            static_cast<Parse*>(user)->reports.push_back({sev, line, col, msg});
        };
        t->reportUser = this;
    }
    ~Parse() { qovp_task_release(qovp_task(task)); }
    Parse(const Parse&) = delete;
    Parse& operator=(const Parse&) = delete;

    int32_t record(char kind) {
        Call c{kind, {}};
        for (const QovpStmtNode* n = list(); n != nullptr; n = n->next) c.keywords.push_back(n->keyword);
        calls.push_back(c);
        return 0;
    }

    /* Parse program text with the test grammar; returns xsproc's result. */
    int32_t run(const std::string& program, int32_t mode = 0) {
        text = program;
        src = QovpSource{};
        src.text = text.data();
        src.length = static_cast<int64_t>(text.size());
        src.line = 1;
        src.column = 1;
        current() = this;
        rc = xsproc(&pcb, task, mode, &params, 0, 0);
        current() = nullptr;
        return rc;
    }

    QovpParseTask* state() { return qovp_task(task); }
    const QovpStmtNode* list() { return qovp_task(task)->head; }
    const QovpStmtNode* node(size_t i) {
        const QovpStmtNode* n = list();
        while (n != nullptr && i-- > 0) n = n->next;
        return n;
    }
    size_t count() {
        size_t k = 0;
        for (const QovpStmtNode* n = list(); n != nullptr; n = n->next) ++k;
        return k;
    }
    std::vector<Report> errors() const {
        std::vector<Report> e;
        for (const Report& r : reports) if (r.severity == QOVP_REPORT_ERROR) e.push_back(r);
        return e;
    }
};

/* Text of a name or text slot. */
inline std::string slotText(const QovpSlot* s) {
    return (s != nullptr && s->ptr != nullptr) ? std::string(static_cast<const char*>(s->ptr)) : std::string();
}

/* Names of a variable-list chain. */
inline std::vector<std::string> chainNames(const QovpSlot* s) {
    std::vector<std::string> out;
    const char* name = nullptr;
    int32_t len = 0;
    for (int64_t i = 0; qovp_list_name(static_cast<const QovpNameBlock*>(s->ptr), i, &name, &len) == 0; ++i)
        out.emplace_back(name, static_cast<size_t>(len));
    return out;
}

/* Numbers of a number list. */
inline std::vector<double> listNumbers(const QovpSlot* s) {
    const double* d = static_cast<const double*>(s->ptr);
    return std::vector<double>(d, d + s->v.count);
}

/* Texts of a packed text list. */
inline std::vector<std::string> listTexts(const QovpSlot* s) {
    std::vector<std::string> out;
    const char* p = static_cast<const char*>(s->ptr);
    for (int32_t i = 0; i < s->v.count; ++i) { out.emplace_back(p); p += out.back().size() + 1; }
    return out;
}

}  // namespace qovpt
