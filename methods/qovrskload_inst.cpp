/*
** The readers of a RiskMetadata item store's instruments: instrument
** variables, instrument types with their model assignments, the user's
** output variables, mitigants and counterparties. The import operations of
** the loader instance (qovrskload.cpp) run them in order.
*/
#include "qovrskload.h"

#include <cstring>
#include <cwchar>

#include "qovrskload_internal.h"

using namespace qovrskload;

/* ---------------------------------------------------------- Instruments */

/* loadInstVars: "IVARS" (optional): instrument variables in store order. */
QovStatus loadInstVars(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"IVARS")) return QOV_OK;
    int32_t count = 0;
    // 44 bytes is the smallest record: a 32-byte name, the type code, the length and the count of
    // an empty label.
    if (!m.count(&count, 44)) return RSK_S_READ;
    priv->instVarCount = count;
    priv->instVarHash = nameHash(priv, count);
    if (priv->instVarHash == nullptr) return RSK_S_NOMEM;
    // Finding the end of the existing list first lets the new variables follow those already
    // there.
    InstVar* tail = priv->instVarList;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    for (int32_t i = 0; i < count; ++i) {
        InstVar* v = rskNew<InstVar>(priv->pool);
        if (v == nullptr) return RSK_S_NOMEM;
        if (!m.text(v->name, 32)) return RSK_S_READ;
        if (tail == nullptr) priv->instVarList = v;
        else tail->next = v;
        tail = v;
        if (qovrsk_hashinsert2(priv->instVarHash, v, v->name, nullptr) != 0) return RSK_S_NOMEM;
        if (!m.i32(&v->typeCode) || !m.i32(&v->length)) return RSK_S_READ;
        // For a label of 5 characters in a new variable, labelText makes a 6-byte buffer and sets
        // labelCap to 6 and labelLen to 5. An empty label sets only the length, so users must test
        // labelLen before the pointer.
        QovStatus st = labelText(m, priv->pool, &v->label, &v->labelCap, &v->labelLen);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

namespace {

/*
** One model assignment into the type's list and hashes (made by the
** caller). A record that cannot be had is the kernel's lack of memory.
*/
QovStatus readModel(void** inst, RskMember& m, ModelAssignment** head, ModelAssignment** tail, QovRskHash* byRole,
                    QovRskHash* byTrans) {
    SefranePrivate* priv = rskPrivate(inst);
    ModelAssignment* a = rskNew<ModelAssignment>(priv->pool);
    if (a == nullptr) return QOV_S_NOMEM;
    // The two transition names and the matrix name stay local: they serve only to build transKey
    // and are not kept in the assignment.
    char from[33] = {}, to[33] = {}, matrix[33] = {};
    int32_t fromLen = 0, toLen = 0, matrixLen = 0;
    QovStatus st = fieldText(m, a->modelMethod, 32);
    if (st == QOV_OK) st = fieldText(m, a->role, 32);
    if (st == QOV_OK) st = fieldText(m, from, 32, &fromLen);
    if (st == QOV_OK) st = fieldText(m, to, 32, &toLen);
    if (st != QOV_OK) return st;
    if (!m.f64(&a->overrideValue)) return RSK_S_READ;
    // Older stores end the record at the override value. The matrix name then stays empty with
    // length 0, and the key below is built without one.
    if (priv->exportVersion >= 59) {
        st = fieldText(m, a->overrideMethod, 32);
        if (st == QOV_OK) st = fieldText(m, matrix, 32, &matrixLen);
        if (st != QOV_OK) return st;
    }
    // A key needs both ends of the transition. With either name empty, transKey stays empty and
    // the assignment can be reached by role or through the list, but not through the transition
    // hash.
    if (fromLen > 0 && toLen > 0)
        rsku_createModelKeyByTrans(from, fromLen, to, toLen, matrix, matrixLen, a->transKey, nullptr);
    // The assignment is linked only after its whole record was read, so a read error adds no
    // partial entry to the type's list.
    if (*tail == nullptr) *head = a;
    else (*tail)->next = a;
    *tail = a;
    if (qovrsk_hashinsert2(byRole, a, a->role, nullptr) != 0) return RSK_S_NOMEM;
    if (a->transKey[0] != 0 && qovrsk_hashinsert2(byTrans, a, a->transKey, nullptr) != 0) return RSK_S_NOMEM;
    return QOV_OK;
}

/* A model count, its two hashes when it is not 0, and that many assignments. */
QovStatus readModels(void** inst, RskMember& m, ModelAssignment** head, ModelAssignment** tail, QovRskHash** byRole,
                     QovRskHash** byTrans) {
    SefranePrivate* priv = rskPrivate(inst);
    int32_t n = 0;
    // 24 bytes is the smallest assignment: four empty fields of 4 bytes each and the 8-byte
    // override value. From version 59 a record is longer.
    if (!m.count(&n, 24)) return RSK_S_READ;
    // With no assignments both hashes stay as the caller had them, so a lookup must allow for a
    // type without hashes.
    if (n == 0) return QOV_OK;
    *byRole = nameHash(priv, n);
    *byTrans = nameHash(priv, n);
    if (*byRole == nullptr || *byTrans == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        QovStatus st = readModel(inst, m, head, tail, *byRole, *byTrans);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

/* The most Monte Carlo replications an instrument type may ask of every state it is priced in. */
constexpr int32_t kMostReplications = 1000000;

/* A field of an instrument type no type can hold: the item, the field and the value journalled, a read error. */
QovStatus refuseField(void** inst, const QOVChar* field, int32_t value) {
    QOVChar label[96];
    // swprintf takes the buffer size in characters, not bytes, hence the division. A replication
    // count of -5 gives the label "INSTRUMENTS (replications -5)".
    swprintf(label, sizeof label / sizeof label[0], L"INSTRUMENTS (%ls %d)", field, value);
    jnlLabel(inst, RSK_S_READ, label);
    return RSK_S_READ;
}

}  // namespace

/*
** loadInstruments: "INSTRUMENTS" (required): instrument types with their
** methods, models, Monte Carlo settings, default values and extra names.
*/
QovStatus loadInstruments(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    int32_t v = priv->exportVersion;
    RskMember m;
    // This item is required, so failing to open it is an error, where the optional items return
    // QOV_OK.
    if (!openMember(m, inst, x, s, L"INSTRUMENTS")) return RSK_S_OPENITEM;
    int32_t count = 0;
    // 16 bytes is the smallest record, from stores before version 22: two empty text fields, the
    // default-value count and the extra-name count.
    if (!m.count(&count, 16)) return RSK_S_READ;
    priv->instHash = nameHash(priv, count);
    if (priv->instHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        InstType* t = rskNew<InstType>(priv->pool);
        if (t == nullptr) return RSK_S_NOMEM;
        int32_t plen = 0;
        QovStatus st = fieldText(m, t->name, 32);
        if (st == QOV_OK) st = fieldText(m, t->pricingMethod, 32, &plen);
        if (st != QOV_OK) return st;
        // The flag needs exactly these 12 characters in this case; a longer method name that
        // merely starts with them does not set it.
        if (plen == 12 && memcmp(t->pricingMethod, "_QUAD_VALUE_", 12) == 0) t->quadFlag = 1;
        if (v >= 22) {
            st = fieldText(m, t->postLoadMethod, 32);
            if (st != QOV_OK) return st;
        }
        // The version tests follow the field order of the record: post-load method from 22, models
        // from 26, Monte Carlo flag from 22, replications from 32. Moving one of these reads
        // shifts every later field of the item.
        if (v >= 26) {
            st = readModels(inst, m, &t->modelHead, &t->modelTail, &t->byRole, &t->byTrans);
            if (st != QOV_OK) return st;
        }
        if (v >= 22 && !m.i32(&t->mcType)) return RSK_S_READ;
        // Stores before version 32 hold no replication count, so their types get 2; later ones
        // overwrite it with the stored value.
        t->mcReplications = 2;
        if (v >= 32 && !m.i32(&t->mcReplications)) return RSK_S_READ;
        // Both settings are checked once they have been read, whichever version supplied them. The
        // flag must be 0 or 1 and the replications 0 to 1000000, both ends included; the first
        // value out of range ends the load with a journal entry.
        if (t->mcType != 0 && t->mcType != 1) return refuseField(inst, L"Monte Carlo flag", t->mcType);
        if (t->mcReplications < 0 || t->mcReplications > kMostReplications)
            return refuseField(inst, L"replications", t->mcReplications);
        int32_t dcount = 0;
        // INT32_MIN is refused because the negation below would overflow: its positive counterpart
        // does not fit an int32.
        if (!m.i32(&dcount) || dcount == INT32_MIN) return RSK_S_READ;
        // The sign of the count carries a flag: -3 means three default values with negatedFlag
        // set. Zero has no sign, so this special number stands for the flag with no values, and it
        // must be tested before the general negative case.
        if (dcount == -1111111111) {
            t->negatedFlag = 1;
            dcount = 0;
        } else if (dcount < 0) {
            t->negatedFlag = 1;
            dcount = -dcount;
        }
        // 40 bytes is the least a default value takes: a 32-byte name, a length and a type. The
        // product is formed in 64 bits because a count of 100000000 gives 4000000000, which
        // overflows an int32.
        if (static_cast<int64_t>(dcount) * 40 > m.remaining()) return RSK_S_READ;
        for (int32_t d = 0; d < dcount; ++d) {
            DefaultValue* dv = rskNew<DefaultValue>(priv->pool);
            if (dv == nullptr) return RSK_S_NOMEM;
            if (!m.text(dv->name, 32) || !m.i32(&dv->length) || !m.i32(&dv->type)) return RSK_S_READ;
            if (dv->type == 1 && !m.f64(&dv->numValue)) return RSK_S_READ;
            // A character value brings its own length, which sizes the buffer; dv->length is not
            // used for it. For a type other than 1 or 2 no value is read.
            if (dv->type == 2) {
                int32_t len = 0;
                if (!m.i32(&len) || len < 0 || len > m.remaining()) return RSK_S_READ;
                dv->charValue = rskNew<char>(priv->pool, static_cast<int64_t>(len) + 1);
                if (dv->charValue == nullptr) return RSK_S_NOMEM;
                if (!m.text(dv->charValue, len)) return RSK_S_READ;
            }
            // Each value is put at the head, so the list runs against store order: A, B, C is kept
            // as C, B, A.
            dv->next = t->defaults;
            t->defaults = dv;
        }
        int32_t ecount = 0;
        if (!m.i32(&ecount)) return RSK_S_READ;
        if (ecount > 0) {
            if (static_cast<int64_t>(ecount) * 32 > m.remaining()) return RSK_S_READ;
            // Each name gets 33 characters, one more than the 32 read into it, which leaves room
            // for a terminator.
            t->extraNames = rskNew<char[33]>(priv->pool, ecount);
            if (t->extraNames == nullptr) return RSK_S_NOMEM;
            t->extraCount = ecount;
            for (int32_t e = 0; e < ecount; ++e)
                if (!m.text(t->extraNames[e], 32)) return RSK_S_READ;
        }
        // The type joins the list only now, after all its parts were read, so a read error leaves
        // just complete types there. The tail kept in priv preserves store order without walking
        // the list.
        if (priv->instTail == nullptr) priv->instList = t;
        else priv->instTail->next = t;
        priv->instTail = t;
        if (qovrsk_hashinsert2(priv->instHash, t, t->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}

namespace qovrskload {

/*
** Options 0, 1, 2, 4, 5, 6 and 8, then option 9 (version 59 on, else the
** post value of the variable of that name) and option 3 (version 100 on,
** else 1) of an output variable.
*/
QovStatus readOutVarOptions(void** inst, RskMember& m, OutVarSpec* ov) {
    int32_t v = rskPrivate(inst)->exportVersion;
    // This is the order of the values in the store, not a plain index range: option 7 is not read,
    // and options 9 and 3 follow by version.
    static const int kOrder[] = {0, 1, 2, 4, 5, 6, 8};
    for (int k : kOrder)
        if (!m.i32(&ov->options[k])) return RSK_S_READ;
    // The fallback looks the variable up by name, so ov->name must be filled before this call, and
    // the variables must already be loaded for it to find a match. Without a match option 9 is 0.
    if (v >= 59) {
        if (!m.i32(&ov->options[9])) return RSK_S_READ;
    } else {
        RfVarSpec* var = rsku_findVar(inst, ov->name, 32);
        ov->options[9] = var != nullptr ? var->post : 0;
    }
    // Version 58 thus reads seven values, version 60 eight and version 100 nine; the options that
    // are not read are filled in here.
    if (v >= 100) {
        if (!m.i32(&ov->options[3])) return RSK_S_READ;
    } else {
        ov->options[3] = 1;
    }
    return QOV_OK;
}

}  // namespace qovrskload

/* loadUserOutVars: "USEROUTVARS" (optional): the user's output variables in store order. */
QovStatus loadUserOutVars(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"USEROUTVARS")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    // The count is recorded as read, before the test, so a zero or negative one is stored too and
    // the list stays unchanged.
    priv->userOutVarCount = count;
    if (count <= 0) return QOV_OK;
    OutVarSpec* tail = priv->userOutVars;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    for (int32_t i = 0; i < count; ++i) {
        OutVarSpec* ov = rskNew<OutVarSpec>(priv->pool);
        if (ov == nullptr) return RSK_S_NOMEM;
        int32_t kind = 0;
        if (!m.text(ov->name, 32) || !m.i32(&kind)) return RSK_S_READ;
        // Another kind is not refused; typeFlags then keeps the value it had from allocation.
        if (kind == 1) ov->typeFlags = RSK_OV_KIND1;
        else if (kind == 2) ov->typeFlags = RSK_OV_KIND2;
        else if (kind == 0) ov->typeFlags = RSK_OV_KIND0;
        // The name has been read by now, as the lookup for stores before version 59 depends on it.
        QovStatus st = readOutVarOptions(inst, m, ov);
        if (st != QOV_OK) return st;
        if (tail == nullptr) priv->userOutVars = ov;
        else tail->next = ov;
        tail = ov;
    }
    return QOV_OK;
}

/* ----------------------------------------------- Counterparties, mitigants */

/* loadMitigants: "MITIGANTS" (required): mitigant types, newest first. */
QovStatus loadMitigants(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"MITIGANTS")) return RSK_S_OPENITEM;
    int32_t count = 0;
    // 8 bytes is the smallest record: the lengths of two empty text fields.
    if (!m.count(&count, 8)) return RSK_S_READ;
    priv->mitigantHash = nameHash(priv, count);
    if (priv->mitigantHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        MitigantType* t = rskNew<MitigantType>(priv->pool);
        if (t == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, t->name, 32);
        if (st == QOV_OK) st = fieldText(m, t->method, 32);
        if (st != QOV_OK) return st;
        // Putting each type at the head needs no tail pointer. It happens after both fields were
        // read, so a read error adds no partial type.
        t->next = priv->mitigantList;
        priv->mitigantList = t;
        if (qovrsk_hashinsert2(priv->mitigantHash, t, t->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}

/* loadCounterparties: "COUNTERPARTIES" (optional): counterparty types, newest first. */
QovStatus loadCounterparties(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"COUNTERPARTIES")) return QOV_OK;
    int32_t count = 0;
    if (!m.count(&count, 8)) return RSK_S_READ;
    priv->cptyHash = nameHash(priv, count);
    if (priv->cptyHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        CptyType* t = rskNew<CptyType>(priv->pool);
        if (t == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, t->name, 32);
        if (st == QOV_OK) st = fieldText(m, t->scoringMethod, 32);
        if (st != QOV_OK) return st;
        // Counterparties carry models and a Monte Carlo type from version 32, whereas instrument
        // types have models from 26. An older record ends after the scoring method, so reading on
        // would take bytes of the next counterparty.
        if (priv->exportVersion >= 32) {
            st = readModels(inst, m, &t->modelHead, &t->modelTail, &t->byRole, &t->byTrans);
            if (st != QOV_OK) return st;
            if (!m.i32(&t->mcType)) return RSK_S_READ;
        }
        // As with mitigants, a type is linked once it is complete; A then B in the store gives the
        // list B, A. The hash insert comes last and uses the name already read.
        t->next = priv->cptyList;
        priv->cptyList = t;
        if (qovrsk_hashinsert2(priv->cptyHash, t, t->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}
