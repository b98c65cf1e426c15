/*
** Routines the distribution steps share: a step's count of client sets
** and the activation of the type's instances, the draining of an
** unclaimed column block (the schema, parameter-matrix and benchmark
** steps), and work-file names in the session encoding (the cube-file and
** schema-file reports).
*/
#include "grid/distribution/qovrstepkit.h"

#include <cstring>

#include "grid/datasets/datasets.h"

QovStatus qovrReadSetCount(GeneralNode* g, int32_t* n) {
    QovStatus st = ostrelReadInt(g, n);
    if (st == QOV_OK && *n < 0) st = 0x803FC009u;
    int32_t sent = st == QOV_OK ? *n : -1;
    ostrelBcastInt(&sent, ostrelTable()->generalRank);
    return st;
}

QovStatus qovrActivateClientSets(NodeState* ns, int32_t type, int32_t n) {
    DSController* ctl = QovDSCtrlOf(ns);
    if (ctl == nullptr) return QOV_S_NOMEM;
    const int32_t kind = ns->isGeneral != 0 ? 2 : 3;
    auto* pairs = static_cast<int32_t*>(ostrelAlloc(ns, 8ull * static_cast<uint64_t>(n)));
    if (pairs == nullptr) return QOV_S_NOMEM;
    /* a set the run's requests gave to the host's server component stays its input */
    for (int32_t i = 0; i < n; ++i) {
        const DSInstance* d = QovDSTypeIsActive(ctl, type, i) ? QovDSInstance(ctl, type, i) : nullptr;
        pairs[2 * i] = d != nullptr && d->inputFlag != 0 && d->kind == 1 ? 1 : kind;
        pairs[2 * i + 1] = i;
    }
    QovDSTypeCleanup(ctl, type);
    const QovStatus st = QovDSTypeSetActive(ctl, type, kind, 0, 1, n, pairs);
    ostrelFree(ns, pairs);
    return st;
}

QovStatus qovrDrainColumns(GeneralNode* g) {
    int32_t c = 0;
    QovStatus st = ostrelReadInt(g, &c);
    for (int32_t i = 0; st == QOV_OK && i < c; ++i) {
        NameInfo one{};
        st = ostrel_gridReadNameInfo(g, &one, 1);
        ostrelFree(g->node, one.text);
    }
    return st;
}

bool qovrNarrowFileName(NodeState* ns, const QovIoeFile* f, char* out, int32_t bytes) {
    memset(out, 0, static_cast<size_t>(bytes));
    if (f == nullptr || f->name == nullptr || f->nameLength <= 0) return true;
    const int64_t chars = f->nameLength;
    int64_t got = 0;
    QOVTranscoder* t = ns->toNarrow;
    bool ok = false;
    if (t != nullptr) {
        ok = t->convert(t, f->name, chars * static_cast<int64_t>(sizeof(QOVChar)), out, bytes - 1, &got, 0) == QOV_OK;
    } else if (chars < bytes) {
        ok = true;
        for (int64_t i = 0; i < chars && ok; ++i) {
            ok = f->name[i] > 0 && f->name[i] < 0x80;
            out[i] = static_cast<char>(f->name[i]);
        }
    }
    if (!ok) memset(out, 0, static_cast<size_t>(bytes));
    return ok;
}
