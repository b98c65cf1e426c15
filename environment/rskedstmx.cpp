/*
** Transition matrices in the environment: the matrix row (host table with
** its libref's key, type, time variable, interval, distribution functions)
** and its states in INDEX order, handed to the host risk engine as one
** block of names. Callers: the kind tables (kinds 25 and 26).
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskintvl.h"
#include "rskmlog.h"

namespace {

// Room for a name of 32 characters and its closing NUL.
constexpr int32_t kStateSlot = 33;

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

// Length without trailing blanks and NULs: "AB" in a column of 4 gives 2, and an all-blank column
// gives 0.
int32_t stripped(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

// Copies at most 32 bytes and pads nothing, so the rest of the column keeps what the row held
// before. A null or empty value leaves the column untouched.
void put(KindTable* t, int32_t off, const NameValue& nv) {
    if (nv.text != nullptr && nv.length > 0) std::memcpy(col(t, off), nv.text, static_cast<size_t>(nv.length > 32 ? 32 : nv.length));
}

}  // namespace

extern "C" {

// Fills the row in stages: keys, the common object columns, then the columns of the definition.
// The states follow through kind 26, and just when the matrix row itself was added. A null object
// adds a row of keys alone.
int32_t addFP_TRANSMAT(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    int32_t rc = rskedsDefCopyKeysToBuf(t, o);
    if (rc != 0) return rc;
    if (o == nullptr) return rskedsDefAdd(t, nullptr);
    rc = fillRowBufFromObj_POBJF(t, o, col(t, 0), col(t, 32), col(t, 64), col(t, 320),
                                 reinterpret_cast<double*>(t->row + 832), col(t, 841));
    if (rc != 0) return rc;
    auto* m = static_cast<const RiskTransMat*>(o->payload);
    // A matrix without a definition still gets its row, but with none of the columns below filled
    // here.
    if (m != nullptr && m->def != nullptr) {
        const RiskTmxDef* d = m->def;
        if (d->tableLen > 0) {
            // The copies below do not pad, so both columns are blanked first.
            std::memset(col(t, 881), ' ', 8);
            std::memset(col(t, 849), ' ', 32);
            // Splits at the first dot: "LIB.TMX" stops at g = 3, giving libref "LIB" and, with n =
            // 7 - 3 - 1 = 3, member "TMX". A name without a dot, such as "RATES", is stored as
            // member RATES of WORK.
            int32_t g = 0;
            while (g < d->tableLen && d->table[g] != '.') ++g;
            if (g == d->tableLen) {
                std::memcpy(col(t, 881), "WORK", 4);
                std::memcpy(col(t, 849), d->table, static_cast<size_t>(g > 32 ? 32 : g));
            } else {
                std::memcpy(col(t, 881), d->table, static_cast<size_t>(g > 8 ? 8 : g));
                const int32_t n = d->tableLen - g - 1;
                std::memcpy(col(t, 849), d->table + g + 1, static_cast<size_t>(n > 32 ? 32 : n));
            }
            // Looks the key up by the libref just written at 881, so it must come after the
            // copies. The load hands this key back to remap the table.
            rskRowSetNum(t->row, 896, rskpthFindLibrefKey(t->store->session, o->env, col(t, 881)));
        }
        std::memcpy(col(t, 904), "MT", 2);
        // Keeps the last digit alone, because the load reads a single character at 906: type 13
        // would be stored as 3.
        wzcichr(d->type % 10, col(t, 906));
        put(t, 907, d->timeVariable);
        put(t, 985, d->cdf);
        put(t, 1017, d->inverseCdf);
        rskRowSetNum(t->row, 944, d->continuous);
        std::memcpy(col(t, 952), d->interval, static_cast<size_t>(d->intervalLen));
        // The alignment is stored just with an interval; otherwise the column stays as it was and
        // a blank loads as 'B'.
        if (d->intervalLen > 0 && d->align != 0) *col(t, 984) = d->align;
        rskRowSetNum(t->row, 1056, d->transitionFrom);
    }
    rc = rskedsDefAdd(t, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, 26, o);
}

/* The states in list order with INDEX from 0 (names as stored); -1 without states. */
int32_t addFP_TRANSMAT_ITEM(KindTable* t, RiskObjectHeader* o) {
    auto* m = static_cast<const RiskTransMat*>(o->payload);
    if (m == nullptr || m->def == nullptr || m->def->stateCount == 0) return -1;
    int32_t sum = 0, index = 0;
    for (const RiskTmxState* st = m->def->states; st != nullptr; st = st->next) {
        // Clears the previous state's row, since a shorter name would not overwrite all of a
        // longer one.
        rskedsResetDS(t);
        addFP_SimpleList(t, o, st->name, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 0);
        // The position is stored with the name because the load places states by this number and
        // not by the order in which rows arrive.
        rskRowSetNum(t->row, 88, index++);
        sum += rskedsDefAdd(t, o);
    }
    return sum;
}

/*
** Load a transition matrix: the host table remapped through its key (1
** with 670/1094 when it cannot be), the states collected and packed in
** INDEX order (8 with 598/1749 for an INDEX out of range), the definition
** built by the engine (1 when it cannot be).
*/
int32_t loadFP_TRANSMAT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    RiskSession* s = t->store->session;
    const char* r = col(t, 0);
    int32_t rc = loadFP_POBJF(t, o, headerOnly, r, r + 32, r + 64, rskRowNum(t->row, 832), r + 320);
    // A header load ends here and builds neither states nor definition.
    if (headerOnly) return rc;
    char tb[RSK_TABLE_TEXT_MAX + 48];
    NameValue table{RSK_TABLE_TEXT_MAX, 0, tb};
    const int32_t ll = stripped(col(t, 881), 8), ml = stripped(col(t, 849), 32);
    // Both parts are needed to form a name; with either one blank the table stays at length 0 and
    // is not remapped. At most 8 + 1 + 32 = 41 bytes are written, which the 48 spare bytes of tb
    // can hold.
    if (ll > 0 && ml > 0) {
        std::memcpy(tb, col(t, 881), static_cast<size_t>(ll));
        tb[ll] = '.';
        std::memcpy(tb + ll + 1, col(t, 849), static_cast<size_t>(ml));
        table.length = ll + 1 + ml;
        if (rskpthUpdatePathUsingLibrefKey(s, nullptr, &table, rskRowNum(t->row, 896)) != 0) {
            rskmlog(&s->msgContext, 670, 1094, "TRANSMAT");
            return 1;
        }
    }
    // These three values point into the row buffer and own no text, so the row must stay unchanged
    // until tmxinit has used them.
    NameValue timeVar{32, stripped(col(t, 907), 32), col(t, 907)};
    NameValue cdf{32, stripped(col(t, 985), 32), col(t, 985)};
    NameValue inverse{32, stripped(col(t, 1017), 32), col(t, 1017)};
    const double type = wzrlchr(col(t, 906), 1);
    if (!std::isfinite(type)) return 8;
    RskCollector c{};
    // The child rows reach the collector through scratch. It lives on this stack frame, so the
    // pointer is cleared straight after the load, before any return.
    o->scratch = &c;
    rc = rskedsLoadChildTable(t, 26, o);
    o->scratch = nullptr;
    if (rc != 0) {
        rskedsDiscardCollected(s, &c, rskedsFreeCollectedName);
        return rc;
    }
    const int32_t count = static_cast<int32_t>(c.count);
    rsktmxd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, static_cast<int32_t>(type), count, o);
    auto* m = static_cast<RiskTransMat*>(o->payload);
    // The matrix keeps this block through m->init, so it comes from the session pool and not from
    // the stack.
    auto* init = static_cast<RiskTmxInit*>(s->pool->alloc(s->pool, sizeof(RiskTmxInit), QOV_ALLOC_ZERO));
    if (m == nullptr || init == nullptr) {
        rskedsDiscardCollected(s, &c, rskedsFreeCollectedName);
        return 1;
    }
    m->init = init;
    NarrowIntervalDesc iv{};
    get_interval_str(col(t, 952), stripped(col(t, 952), 32), &iv);
    RiskIntervalName interval{iv.nameLen, iv.name};
    char* block = nullptr;
    if (count > 0) {
        // The count is widened to 64 bits before the multiplication, so a large count cannot
        // overflow 32 bits.
        block = static_cast<char*>(s->pool->alloc(s->pool, static_cast<uint64_t>(count) * kStateSlot, QOV_ALLOC_ZERO));
        if (block == nullptr) {
            rskedsDiscardCollected(s, &c, rskedsFreeCollectedName);
            return 1;
        }
        // Puts each name in the slot of its position: position 2 starts at byte 66. Clearing the
        // slot first means a later name for the same position replaces the earlier one whole. The
        // 33rd byte stays zero, which strlen relies on below.
        for (const RskListNode* n = c.head; rc == 0 && n != nullptr; n = n->next) {
            int32_t at = 0;
            if (!rskedsListPosition(n->index, count, &at)) {
                rskmlog(&s->msgContext, 598, 1749, rskedsGetDSInfo(26)->tableName, n->index);
                rc = 8;
                break;
            }
            auto* nv = static_cast<const NameValue*>(n->item);
            char* slot = block + static_cast<int64_t>(at) * kStateSlot;
            std::memset(slot, 0, kStateSlot);
            std::memcpy(slot, nv->text, static_cast<size_t>(nv->length > 32 ? 32 : nv->length));
        }
        // The names now sit in the block, so the collected copies can go, whether the loop
        // finished or stopped at a bad position.
        rskedsDiscardCollected(s, &c, rskedsFreeCollectedName);
        if (rc != 0) return rc;
        /* Pack: each name followed by one NUL, back to back. */
        int64_t at = 0;
        // With slots "AAA" and "B", the first stays at 0 with its NUL at 3, and the second moves
        // from 33 to 4. A packed name takes at most 33 bytes, so writing never passes the slot
        // being read; source and target can still overlap, hence memmove.
        for (int32_t i = 0; i < count; ++i) {
            const char* slot = block + static_cast<int64_t>(i) * kStateSlot;
            const int64_t n = static_cast<int64_t>(std::strlen(slot));
            std::memmove(block + at, slot, static_cast<size_t>(n));
            at += n;
            block[at++] = '\0';
        }
    }
    init->name = &m->name;
    // The table, time variable, both distribution functions and the interval are given as
    // addresses of locals, valid just for the call to tmxinit.
    init->table = &table;
    init->field = m->field;
    init->pool = s->pool2 != nullptr ? s->pool2 : s->pool;
    init->props = &o->props;
    init->timeVariable = &timeVar;
    init->cdf = &cdf;
    init->inverseCdf = &inverse;
    init->interval = &interval;
    // An alignment counts just when an interval name was found and the column is neither blank nor
    // NUL; in all other cases 'B' is used.
    init->align = iv.nameLen > 0 && *col(t, 984) != ' ' && *col(t, 984) != '\0' ? *col(t, 984) : 'B';
    init->states = block;
    init->stateCount = count;
    init->zero = 0;
    init->minusOne = -1;
    const double cont = rskRowNum(t->row, 944), from = rskRowNum(t->row, 1056);
    // A missing number becomes 0, since converting a non-finite double to an integer is undefined.
    init->continuous = std::isfinite(cont) ? static_cast<int32_t>(cont) : 0;
    init->transitionFrom = std::isfinite(from) ? static_cast<int32_t>(from) : 0;
    m->def = tmxinit(&s->msgContext, s, init);
    // The init block outlives this function, so the pointers to locals are cleared before any
    // return, the failing one included.
    init->table = nullptr;
    init->timeVariable = init->cdf = init->inverseCdf = nullptr;
    init->interval = nullptr;
    if (m->def == nullptr) return 1;
    // For type 3 the state count is also copied into two fields of the matrix itself.
    if (m->def->type == 3) {
        m->states3 = m->def->stateCount;
        m->states3d = m->def->stateCount;
    }
    return 0;
}

}  // extern "C"
