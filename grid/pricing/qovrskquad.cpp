/*
** Delta-gamma pricing: positions of an instrument type whose method is
** "_QUAD_VALUE_" carry a second-order approximation of their own value
** (base value, risk factors by name with their base values, deltas and a
** packed lower triangle of gammas), and each market state is valued by
** that quadratic form, written into the program's `_value_`.
**
** The layout of the quadratic variables in the position row is found once
** per compute object on the control thread before the pricing threads run;
** each thread then binds its own slot record per position and evaluates
** the form per state. No read leaves the position row or the slot arrays:
** a count above the names the layout holds, or an area that would run past
** the row, prices the position as missing.
*/
#include <cmath>
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "qovjnl.h"

namespace {

constexpr double kLimit = 1.3407807929942597e152;
constexpr int32_t kMaxJournalled = 50;

/* The seven quadratic variables, in the order a position variable is tested against them. */
enum QuadVar { QV_GAMMATYPE, QV_RFNUM, QV_BASEVALUE, QV_RFNAME, QV_RFVALUE, QV_DELTA, QV_GAMMA, QV_COUNT };
constexpr const char* kPrefix[QV_COUNT] = {"_GAMMATYPE", "_RFNUM", "_BASEVALUE", "_RFNAME_",
                                           "_RFVALUE_", "_DELTA_", "_GAMMA_"};

const DvxApi* apiOf(const QovrskPrivate* q) { return qovrskCompilerApi(q->node); }

DvxCompiler* compilerOf(const QovrskPrivate* q) {
    return q->executor != nullptr ? q->executor->compiler : nullptr;
}

/* Whether a position variable's name begins with the prefix (names are compared as prefixes). */
bool beginsWith(const NameInfo& v, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return std::strncmp(v.name, prefix, n) == 0;
}

bool usable(double x) { return !qovrskIsMissing(x) && std::fabs(x) < kLimit; }

/* A double of the row at byte offset, or missing when it does not lie inside the row. */
double rowNumber(const ThreadCtx* t, int32_t offset) {
    if (offset < 0 || t->positionRow == nullptr || int64_t{offset} + 8 > t->positionRowLength) return qovrskMissing();
    double x;
    std::memcpy(&x, t->positionRow + offset, sizeof x);
    return x;
}

/* Whether n doubles from offset lie inside the row. */
bool areaInRow(const ThreadCtx* t, int32_t offset, int64_t n) {
    return offset >= 0 && int64_t{offset} + 8 * n <= t->positionRowLength;
}

double valueAt(const uint8_t* base, int64_t i) {
    double x;
    std::memcpy(&x, base + 8 * i, sizeof x);
    return x;
}

/* The journal line of a position that cannot be priced this way: at most 50 per thread, the 50th says so. */
void noteUnpriceable(ThreadCtx* t) {
    if (t->journal == nullptr || t->quadErrors >= kMaxJournalled) return;
    ++t->quadErrors;
    const QovrskPrivate* q = t->owner;
    const NodeState* ns = q->node;
    const char* id = "";
    int32_t n = 0;
    if (ns != nullptr && q->instIdIndex >= 0 && q->instIdIndex < ns->posVarCount && t->positionRow != nullptr) {
        const NameInfo& v = ns->posVars[q->instIdIndex];
        if (v.attr[1] >= 0 && v.attr[0] > 0 && int64_t{v.attr[1]} + v.attr[0] <= t->positionRowLength) {
            id = reinterpret_cast<const char*>(t->positionRow + v.attr[1]);
            n = v.attr[0];
            while (n > 0 && id[n - 1] == ' ') --n;
        }
    }
    QOVChar text[400];
    const char head[] = "Unable to perform quadratic pricing for instrument '";
    int32_t k = 0;
    for (const char* c = head; *c != 0; ++c) text[k++] = static_cast<unsigned char>(*c);
    for (int32_t i = 0; i < n && k < 390; ++i) text[k++] = static_cast<unsigned char>(id[i]);
    text[k++] = '\'';
    text[k++] = '.';
    qovlMessageToJnl(t->journal, QOV_LVL_WARN, text, k);
    if (t->quadErrors == kMaxJournalled) {
        static const char last[] = "Maximum quadratic pricing errors were found. No more errors will be reported.";
        QOVChar w[sizeof last];
        for (size_t i = 0; i + 1 < sizeof last; ++i) w[i] = static_cast<unsigned char>(last[i]);
        qovlMessageToJnl(t->journal, QOV_LVL_WARN, w, static_cast<int64_t>(sizeof last - 1));
    }
}

/* The task journal's line of a layout that cannot be made: what it lacks, then 0x803FC009. */
QovStatus refuseLayout(const QovrskPrivate* q, const char* what) {
    QOVJournal* j = q->node != nullptr ? q->node->taskJnl : nullptr;
    if (j != nullptr) {
        static const char head[] = "Delta-gamma pricing cannot be set up: the position layout has no ";
        QOVChar text[160];
        int32_t k = 0;
        for (const char* c = head; *c != 0; ++c) text[k++] = static_cast<unsigned char>(*c);
        for (const char* c = what; *c != 0 && k < 150; ++c) text[k++] = static_cast<unsigned char>(*c);
        text[k++] = '.';
        qovlMessageToJnl(j, QOV_LVL_ERROR, text, k);
    }
    return QOVRSK_S_FAILED;
}

}  // namespace

QovStatus quadPriceSetup(QovrskPrivate* q) {
    const NodeState* ns = q->node;
    if (ns == nullptr || ns->posVars == nullptr || ns->posVarCount <= 0 || q->quad != nullptr) return QOV_OK;
    const DvxApi* api = apiOf(q);
    DvxCompiler* c = compilerOf(q);
    if (api == nullptr || c == nullptr || q->pool == nullptr) return QOV_OK;
    /* the variables first: a program without any of them has no delta-gamma positions to lay out */
    int32_t offset[QV_COUNT];
    for (int32_t& o : offset) o = -1;
    int32_t names = 1, nameLength = 0, spacing = 0, found = 0;
    for (int32_t i = 0; i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        for (int32_t k = 0; k < QV_COUNT; ++k) {
            if (!beginsWith(v, kPrefix[k])) continue;
            if (k == QV_RFNAME) {
                if (offset[k] < 0) {
                    offset[k] = v.attr[1];
                    nameLength = v.attr[0];
                } else if (spacing == 0) {
                    spacing = v.attr[1] - offset[k];
                    ++names;
                } else {
                    ++names;
                }
                ++found;
                break;
            }
            if (offset[k] >= 0) continue;
            offset[k] = v.attr[1];
            ++found;
            break;
        }
    }
    if (found == 0) return QOV_OK;
    for (int32_t k = 0; k < QV_COUNT; ++k)
        if (offset[k] < 0) return refuseLayout(q, kPrefix[k]);
    /* names at equal spacing, each of the first's length, none overlapping the next */
    if (nameLength <= 0 || (names > 1 && spacing < nameLength)) return refuseLayout(q, "risk-factor names at equal spacing");
    DvxSymbol* value = api->findSymbol(c, "_value_", 7, nullptr);
    if (value == nullptr) return refuseLayout(q, "_value_ in its pricing program");
    const int32_t slots = api->slotCount(c);
    auto* layout = static_cast<QuadLayout*>(q->pool->alloc(q->pool, sizeof(QuadLayout), QOV_ALLOC_ZERO));
    if (layout == nullptr) return QOV_S_NOMEM;
    layout->value = value;
    for (int32_t k = 0; k < QV_COUNT; ++k) layout->offsets[k] = offset[k];
    layout->nameCount = names;
    layout->nameLength = nameLength;
    layout->nameSpacing = spacing;
    layout->slotCount = slots > 0 ? slots : 0;
    if (layout->slotCount > 0) {
        layout->slots = static_cast<QuadSlot*>(
            q->pool->alloc(q->pool, sizeof(QuadSlot) * static_cast<size_t>(layout->slotCount), QOV_ALLOC_ZERO));
        if (layout->slots == nullptr) {
            q->pool->free(q->pool, layout);
            return QOV_S_NOMEM;
        }
    }
    for (int32_t s = 0; s < layout->slotCount; ++s) {
        QuadSlot& r = layout->slots[s];
        r.symbols = static_cast<DvxSymbol**>(q->pool->alloc(q->pool, sizeof(DvxSymbol*) * static_cast<size_t>(names), QOV_ALLOC_ZERO));
        r.work = static_cast<double*>(q->pool->alloc(q->pool, sizeof(double) * static_cast<size_t>(names), QOV_ALLOC_ZERO));
        if (r.symbols == nullptr || r.work == nullptr) {
            for (int32_t j = 0; j <= s; ++j) {
                if (layout->slots[j].symbols != nullptr) q->pool->free(q->pool, layout->slots[j].symbols);
                if (layout->slots[j].work != nullptr) q->pool->free(q->pool, layout->slots[j].work);
            }
            q->pool->free(q->pool, layout->slots);
            q->pool->free(q->pool, layout);
            return QOV_S_NOMEM;
        }
    }
    q->quad = layout;
    return QOV_OK;
}

QovStatus quadPriceInstInit(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const QuadLayout* l = q->quad;
    const int32_t slot = t->threadIndex;
    if (l == nullptr || slot < 0 || slot >= l->slotCount) {
        noteUnpriceable(t);
        return QOV_OK;
    }
    QuadSlot& r = l->slots[slot];
    r.k = 0;
    const double kRaw = rowNumber(t, l->offsets[QV_RFNUM]);
    const double gRaw = rowNumber(t, l->offsets[QV_GAMMATYPE]);
    const int32_t k = qovrskIsMissing(kRaw) || kRaw < 0 || kRaw > 2147483647.0 ? 0 : static_cast<int32_t>(kRaw);
    r.gammaType = qovrskIsMissing(gRaw) || gRaw < 0 || gRaw > 2 ? 2 : static_cast<int32_t>(gRaw);
    r.v0 = rowNumber(t, l->offsets[QV_BASEVALUE]);
    if (k == 0 || !usable(r.v0)) return QOV_OK;
    /* every area the form reads lies inside the row, and no more names than the layout holds */
    const int64_t triangle = int64_t{k} * (k + 1) / 2;
    if (k > l->nameCount || l->offsets[QV_RFNAME] < 0 || !areaInRow(t, l->offsets[QV_RFVALUE], k) ||
        !areaInRow(t, l->offsets[QV_DELTA], k) ||
        (r.gammaType > 0 && !areaInRow(t, l->offsets[QV_GAMMA], triangle)) ||
        int64_t{l->offsets[QV_RFNAME]} + int64_t{l->nameSpacing} * (k - 1) + l->nameLength > t->positionRowLength)
        return QOV_OK;
    r.x0 = t->positionRow + l->offsets[QV_RFVALUE];
    r.delta = t->positionRow + l->offsets[QV_DELTA];
    r.gamma = t->positionRow + l->offsets[QV_GAMMA];
    const DvxApi* api = apiOf(q);
    DvxCompiler* c = compilerOf(q);
    for (int32_t i = 0; i < k; ++i) {
        const char* name = reinterpret_cast<const char*>(t->positionRow + l->offsets[QV_RFNAME] + int64_t{l->nameSpacing} * i);
        int32_t n = l->nameLength;
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
        r.symbols[i] = n > 0 && api != nullptr && c != nullptr ? api->findSymbol(c, name, n, nullptr) : nullptr;
        if (r.symbols[i] == nullptr) return QOV_OK;
    }
    for (int32_t i = 0; i < k; ++i)
        if (!usable(valueAt(r.x0, i)) || !usable(valueAt(r.delta, i))) return QOV_OK;
    if (r.gammaType > 0) {
        for (int64_t i = 0; i < k; ++i) {
            for (int64_t j = 0; j <= i; ++j) {
                if (r.gammaType == 1 && j != i) continue;
                if (!usable(valueAt(r.gamma, i * (i + 1) / 2 + j))) return QOV_OK;
            }
        }
    }
    r.k = k;
    return QOV_OK;
}

QovStatus quadPrice(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const QuadLayout* l = q->quad;
    const DvxApi* api = apiOf(q);
    DvxCompiler* c = compilerOf(q);
    if (api == nullptr || c == nullptr || t->exec == nullptr) return QOV_OK;
    /* without a layout the position cannot be valued: missing, never a value left by another position */
    DvxSymbol* value = l != nullptr ? l->value : api->findSymbol(c, "_value_", 7, nullptr);
    double* out = value != nullptr ? api->numAddress(value, t->exec) : nullptr;
    if (out == nullptr) return QOV_OK;
    *out = qovrskMissing();
    if (l == nullptr) return QOV_OK;
    const int32_t slot = t->threadIndex;
    if (slot < 0 || slot >= l->slotCount) return QOV_OK;
    const QuadSlot& r = l->slots[slot];
    if (r.k <= 0) return QOV_OK;
    for (int32_t i = 0; i < r.k; ++i) {
        const double* x = api->numAddress(r.symbols[i], t->exec);
        if (x == nullptr || !usable(*x)) return QOV_OK;
        r.work[i] = *x - valueAt(r.x0, i);
    }
    double v = r.v0;
    for (int32_t i = 0; i < r.k; ++i) v += valueAt(r.delta, i) * r.work[i];
    if (r.gammaType > 0) {
        for (int64_t i = 0; i < r.k; ++i) {
            const int64_t row = i * (i + 1) / 2;
            v += 0.5 * valueAt(r.gamma, row + i) * r.work[i] * r.work[i];
            if (r.gammaType == 2)
                for (int64_t j = 0; j < i; ++j) v += valueAt(r.gamma, row + j) * r.work[i] * r.work[j];
        }
    }
    *out = v;
    return QOV_OK;
}

int32_t getMinQuadOffset(const QovrskPrivate* q, int32_t* var) {
    *var = -1;
    const NodeState* ns = q != nullptr ? q->node : nullptr;
    if (ns == nullptr || ns->posVars == nullptr) return -1;
    int32_t offset = -1;
    if (const QuadLayout* l = q->quad; l != nullptr) {
        for (int32_t k = 0; k < QV_COUNT; ++k)
            if (l->offsets[k] >= 0 && (offset < 0 || l->offsets[k] < offset)) offset = l->offsets[k];
        for (int32_t i = 0; offset >= 0 && i < ns->posVarCount && *var < 0; ++i)
            if (ns->posVars[i].attr[1] == offset) *var = i;
    } else {
        for (int32_t i = 0; i < ns->posVarCount && *var < 0; ++i) {
            const NameInfo& v = ns->posVars[i];
            const int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
            const bool exact = (n == 10 && (std::memcmp(v.name, "_GAMMATYPE", 10) == 0 || std::memcmp(v.name, "_BASEVALUE", 10) == 0));
            if (exact || beginsWith(v, "_RFNAME_") || beginsWith(v, "_RFVALUE_") || beginsWith(v, "_DELTA_") ||
                beginsWith(v, "_GAMMA_")) {
                offset = v.attr[1];
                *var = i;
            }
        }
    }
    if (offset <= 0 || *var < 0) {
        *var = -1;
        return -1;
    }
    return offset;
}

const uint8_t* quadSetInitBuffer(QovrskPrivate* q) {
    if (q == nullptr) return nullptr;
    if (q->quadInit != nullptr) return q->quadInit;
    if (q->quadInitStart < 0 || q->pool == nullptr) return nullptr;
    int32_t first = -1;
    const int32_t start = getMinQuadOffset(q, &first);
    const int64_t row = static_cast<int64_t>(q->rowsStoredWhole != 0 ? 0 : q->classAreaLength) + q->maxStoredRowLength;
    if (start <= 0 || start >= row) {
        q->quadInitStart = -1;
        return nullptr;
    }
    const int64_t length = row - start;
    auto* b = static_cast<uint8_t*>(q->pool->alloc(q->pool, static_cast<uint64_t>(length), 0));
    if (b == nullptr) return nullptr;
    std::memset(b, 0x20, static_cast<size_t>(length));
    const NodeState* ns = q->node;
    const double missing = qovrskMissing();
    for (int32_t i = first; i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        const int64_t at = static_cast<int64_t>(v.attr[1]) - start;
        if (v.kind != 0 && at >= 0 && at + 8 <= length) std::memcpy(b + at, &missing, 8);
    }
    q->quadInit = b;
    q->quadInitStart = start;
    q->quadInitLength = static_cast<int32_t>(length);
    return b;
}
