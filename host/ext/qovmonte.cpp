/*
** qovmonte, the host's Monte Carlo extension: the read operation over a
** Monte Carlo store (layout in qov/ext/qovmonte.h) and the record that
** carries the simulation (qovmonte_solve.cpp). Registered as a built-in
** extension by the loader; the client's PRICE set-up reads the store of a
** Monte Carlo run with it, the nodes simulate its models.
*/
#include "qov/ext/qovmonte.h"

#include <cstring>
#include <cwchar>

#include "hostutil.h"
#include "qov/ext/qoveitem.h"
#include "qovmonte_internal.h"

namespace {

/* Largest variable count a store may declare. */
constexpr int32_t kMaxVars = 1000000;
/* The int32 of the control record that holds the number of simulated variables (offset 44). */
constexpr int32_t kControlCount = 11;

using qovmonte::MonteRec;

/* Write a warning line naming what could not be read. */
void journal(QOVJournal* j, const QOVChar* text) {
    if (j != nullptr && j->writeLine != nullptr) {
        j->writeLine(j, QOV_LVL_WARN, text, static_cast<int64_t>(std::wcslen(text)));
    }
}

/* Read exactly n bytes of it as int32 (map) or raw; false on a short read. */
bool readAll(QoveitemItem* it, void* dst, int32_t n, bool ints, int32_t* status) {
    const int32_t map[2] = {QOVEITEM_MAP_INT32 | (n / 4), 0};
    int32_t got = it->read(it, dst, n, ints ? map : nullptr, status);
    if (got != n && *status == 0) *status = QOVEITEM_S_EOF;
    return got == n && *status == 0;
}

void freeVars(QovmonteExt* x, QovmonteVar* vars) {
    QOVPool* pool = x->base.pool;
    while (vars != nullptr) {
        QovmonteVar* next = vars->next;
        pool->free(pool, vars);
        vars = next;
    }
}

int32_t readVars(QovmonteExt* x, QoveitemItem* it, QovmonteVar** vars) {
    int32_t st = 0;
    int32_t count = 0;
    if (!readAll(it, &count, 4, true, &st)) return st;
    if (count < 0 || count > kMaxVars) return QOVEITEM_S_INVALID;
    QOVPool* pool = x->base.pool;
    QovmonteVar** tail = vars;
    for (int32_t i = 0; i < count; ++i) {
        int32_t len = 0;
        if (!readAll(it, &len, 4, true, &st)) return st;
        if (len < 1 || len > QOVMONTE_NAME_MAX) return QOVEITEM_S_INVALID;
        auto* v = static_cast<QovmonteVar*>(pool->alloc(pool, sizeof(QovmonteVar), QOV_ALLOC_ZERO));
        if (v == nullptr) return QOVEITEM_S_NOMEM;
        *tail = v;
        tail = &v->next;
        if (!readAll(it, v->name, len, false, &st)) return st;
        v->nameLen = len;
    }
    return 0;
}

int32_t monteRead(QovmonteExt* x, const QOVChar* path, int32_t len, QOVJournal* j, int32_t* info,
                  QovmonteVar** vars) {
    if (x == nullptr || path == nullptr || len <= 0 || info == nullptr || vars == nullptr) return QOV_S_BADARG;
    *vars = nullptr;
    QOVHandle* h = reinterpret_cast<MonteRec*>(x)->handle;
    auto* items = reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, nullptr, nullptr));
    if (items == nullptr) {
        journal(j, L"The item-store extension for the Monte Carlo store cannot be loaded.");
        return QOVEITEM_S_OPENFILE;
    }
    int32_t st = 0;
    QoveitemStore* store = items->openStore(items, nullptr, path, len, QOVEITEM_READ, &st);
    if (store == nullptr) {
        journal(j, L"The Monte Carlo store cannot be opened.");
        items->base.release(&items->base);
        return st != 0 ? st : QOVEITEM_S_NOTFOUND;
    }
    /* the information value: the number of simulated variables, word 11 of the control record */
    QoveitemItem* it = items->openItem(items, store, L"CONTROL", 7, QOVEITEM_READ, &st);
    int32_t control[18] = {};
    if (it == nullptr || !readAll(it, control, sizeof control, true, &st)) {
        journal(j, L"The control item of the Monte Carlo store cannot be read.");
        if (st == 0) st = QOVEITEM_S_NOTFOUND;
    }
    *info = control[kControlCount];
    if (it != nullptr) it->close(it);
    if (st == 0) {
        it = items->openItem(items, store, L"VARS", 4, QOVEITEM_READ, &st);
        if (it != nullptr) {
            st = readVars(x, it, vars);
            it->close(it);
        } else if (st == 0) {
            st = QOVEITEM_S_NOTFOUND;
        }
        if (st != 0) journal(j, L"The variable list of the Monte Carlo store cannot be read.");
    }
    if (st != 0) {
        freeVars(x, *vars);
        *vars = nullptr;
    }
    items->closeStore(items, store);
    items->base.release(&items->base);
    return st;
}

}  // namespace

/* The factory of the built-in "qovmonte": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovmonte_factory(QOVHandle* h, QOVJournal* j, void*) {
    auto* r = reinterpret_cast<MonteRec*>(qovh_ext_record_new(h, j, L"QovMonte Pool", sizeof(MonteRec)));
    if (r == nullptr) return nullptr;
    r->handle = h;
    QovmonteExt* x = &r->pub;
    x->read = monteRead;
    x->freeVars = freeVars;
    qovmonte::installSimulation(x);
    return &x->base;
}
