/*
** The readers of a RiskMetadata item store's method specifications, one
** member a method kind, with their argument lists. The import operations
** of the loader instance (qovrskload.cpp) run them in order.
*/
#include "qovrskload.h"

#include <cstring>

#include "qovrskload_internal.h"
#include "qovcmp.h"

using namespace qovrskload;

/* ------------------------------------------------------------- Methods */

namespace {

/* Which version-dependent tail a kind's entries carry. */
enum MethodTail : int32_t { TAIL_OTHER, TAIL_COMPUTED, TAIL_PRICING, TAIL_ALWAYS };

/* Which variable lists a kind's entries carry. */
enum MethodLists : int32_t { LISTS_NONE, LISTS_REFCAST, LISTS_ALL };

/* Kind hash: never, always, or only when the member holds a method. */
enum MethodHash : int32_t { HASH_NONE, HASH_ALWAYS, HASH_NONEMPTY };

/* One kind's reader: members, collections of the private block and reading rules. */
struct MethodKind {
    const QOVChar* methods; /* methods member */
    const QOVChar* margs;   /* arguments member, or null */
    // This status becomes the reader's own result, so RSK_S_OPENITEM makes the member required and
    // QOV_OK makes it optional.
    QovStatus missing;      /* status of a missing methods member */
    bool prepend;           /* list newest first */
    MethodHash hashMode;
    MethodLists lists;
    MethodTail tail;
    // Bits count from the high end of each byte: bit 0 is 0x80 of kindUsage[0] and bit 8 is 0x80
    // of kindUsage[1].
    int32_t argBit; /* array usage bit, -1 none */
    // These are pointers to members, so one constant description serves any instance;
    // loadMethodKind applies them to the private block it is given.
    MethodSpec* SefranePrivate::*head;
    // It is also null for kPROJ, which appends without a kept tail; loadMethodKind then walks the
    // list from its head.
    MethodSpec* SefranePrivate::*tailPtr; /* null for prepended lists */
    QovRskHash* SefranePrivate::*hash;    /* null: no kind hash */
    int32_t SefranePrivate::*count;       /* null: no kind count */
};

// The initialisers are positional and must follow the field order of MethodKind. loadMethodKind
// recognises this object by its address, so it has to be passed by reference: a copy would lose
// the built-in method and the scoring list. HASH_ALWAYS is needed too, because the built-in method
// is inserted even when the member holds no entries.
const MethodKind kPRC = {L"PRICING_METHODS",
                         L"PRICING_MARGS",
                         RSK_S_OPENITEM,
                         true,
                         HASH_ALWAYS,
                         LISTS_ALL,
                         TAIL_PRICING,
                         0,
                         &SefranePrivate::prcList,
                         nullptr,
                         &SefranePrivate::prcHash,
                         &SefranePrivate::prcCount};
// An optional kind kept in store order through rftTail. Its hash exists even for a count of zero,
// as long as the member itself opens.
const MethodKind kRFT = {L"RFT_METHODS",
                         L"RFT_MARGS",
                         QOV_OK,
                         false,
                         HASH_ALWAYS,
                         LISTS_NONE,
                         TAIL_OTHER,
                         1,
                         &SefranePrivate::rftList,
                         &SefranePrivate::rftTail,
                         &SefranePrivate::rftHash,
                         nullptr};
// A required kind with no hash of its own; its methods can be found by name only through
// allMethodsHash.
const MethodKind kPV = {
    L"PV_METHODS",           L"POSTVAR_MARGS",        RSK_S_OPENITEM, false,  HASH_NONE, LISTS_REFCAST, TAIL_OTHER, 2,
    &SefranePrivate::pvList, &SefranePrivate::pvTail, nullptr,        nullptr};
// With HASH_NONEMPTY, a member that holds zero methods leaves compHash null. No description in
// this table uses argument bit 3, so the numbering goes from 2 to 4.
const MethodKind kCOMP = {L"COMP_METHODS",
                          L"COMP_MARGS",
                          RSK_S_OPENITEM,
                          false,
                          HASH_NONEMPTY,
                          LISTS_NONE,
                          TAIL_COMPUTED,
                          4,
                          &SefranePrivate::compList,
                          &SefranePrivate::compTail,
                          &SefranePrivate::compHash,
                          nullptr};
// Besides pricing, this is the only kind with LISTS_ALL, so its entries start with cash flow
// variables before the reference and cast lists.
const MethodKind kMIT = {L"MIT_METHODS",
                         L"MIT_MARGS",
                         QOV_OK,
                         true,
                         HASH_ALWAYS,
                         LISTS_ALL,
                         TAIL_OTHER,
                         5,
                         &SefranePrivate::mitList,
                         nullptr,
                         &SefranePrivate::mitHash,
                         &SefranePrivate::mitCount};
const MethodKind kPL = {L"POSTLOAD_METHODS",
                        L"POSTLOAD_MARGS",
                        QOV_OK,
                        true,
                        HASH_ALWAYS,
                        LISTS_REFCAST,
                        TAIL_OTHER,
                        6,
                        &SefranePrivate::plList,
                        nullptr,
                        &SefranePrivate::plHash,
                        &SefranePrivate::plCount};
// Argument bit 7 is the last one in the first usage byte, 0x01 of kindUsage[0]; the kinds from bit
// 8 on use the second byte.
const MethodKind kMOD = {L"MODEL_METHODS",
                         L"MODEL_MARGS",
                         QOV_OK,
                         true,
                         HASH_ALWAYS,
                         LISTS_REFCAST,
                         TAIL_OTHER,
                         7,
                         &SefranePrivate::modList,
                         nullptr,
                         &SefranePrivate::modHash,
                         &SefranePrivate::modCount};
const MethodKind kMOV = {L"MOVERRIDE_METHODS",
                         L"MOVERRIDE_MARGS",
                         QOV_OK,
                         true,
                         HASH_ALWAYS,
                         LISTS_REFCAST,
                         TAIL_OTHER,
                         8,
                         &SefranePrivate::movList,
                         nullptr,
                         &SefranePrivate::movHash,
                         &SefranePrivate::movCount};
// Argument bit 9 lands in kindUsage[9 / 8 = 1] as 0x80 >> (9 % 8 = 1), which is 0x40.
const MethodKind kPQRY = {L"PQRY_METHODS",
                          L"PQRY_MARGS",
                          QOV_OK,
                          false,
                          HASH_NONEMPTY,
                          LISTS_REFCAST,
                          TAIL_OTHER,
                          9,
                          &SefranePrivate::pqryList,
                          &SefranePrivate::pqryTail,
                          &SefranePrivate::pqryHash,
                          nullptr};
// TAIL_ALWAYS means that the hidden and no-cache bytes are read at any export version, while the
// text still depends on the version.
const MethodKind kROLLUP = {L"ROLLUP_METHODS",
                            L"ROLLUP_MARGS",
                            QOV_OK,
                            false,
                            HASH_NONEMPTY,
                            LISTS_REFCAST,
                            TAIL_ALWAYS,
                            10,
                            &SefranePrivate::rollupList,
                            &SefranePrivate::rollupTail,
                            &SefranePrivate::rollupHash,
                            nullptr};
const MethodKind kINPUT = {L"INPUT_METHODS",
                           L"INPUT_MARGS",
                           QOV_OK,
                           false,
                           HASH_NONEMPTY,
                           LISTS_REFCAST,
                           TAIL_ALWAYS,
                           11,
                           &SefranePrivate::inputList,
                           &SefranePrivate::inputTail,
                           &SefranePrivate::inputHash,
                           nullptr};
// There is no arguments member, so read_method_args is not run and no usage bit applies. With
// neither a kind hash nor a count, the methods are reached through projMethList and
// allMethodsHash. Like kPRC, this object is recognised by its address.
const MethodKind kPROJ = {L"PROJECT_METHODS",
                          nullptr,
                          QOV_OK,
                          false,
                          HASH_NONE,
                          LISTS_NONE,
                          TAIL_OTHER,
                          -1,
                          &SefranePrivate::projMethList,
                          nullptr,
                          nullptr,
                          nullptr};

/* Reads the variable lists of one method entry; every count and field read is tested. */
QovStatus readVarLists(RskMember& m, QOVPool* pool, MethodSpec* meth, MethodLists lists) {
    // Cash flow variables come first in the entry, ahead of the two lists shared with
    // LISTS_REFCAST. One of them takes 108 bytes: 64 for the name, 32 for the attribute, 4 for the
    // leg kind and 8 for the cast text.
    if (lists == LISTS_ALL) {
        int32_t n = 0;
        if (!m.count(&n, 108)) return RSK_S_READ;
        for (int32_t i = 0; i < n; ++i) {
            CashFlowVarSpec* cf = rskNew<CashFlowVarSpec>(pool);
            if (cf == nullptr) return RSK_S_NOMEM;
            if (!m.text(cf->name, 64) || !m.text(cf->attribute, 32) || !m.i32(&cf->legKind) || !m.text(cf->castText, 8))
                return RSK_S_READ;
            // Prepending leaves the list in reverse store order. The counter is never set here, so
            // the code relies on rskNew handing out zeroed records.
            cf->next = meth->cfList;
            meth->cfList = cf;
            meth->cfCount++;
        }
    }
    // Entries of these kinds hold no list counts at all; reading one here would consume bytes of
    // the entry's tail and shift every later field.
    if (lists == LISTS_NONE) return QOV_OK;
    int32_t n = 0;
    // A reference takes 76 bytes: 64 for the name, 4 for the cast index and 8 for the suffix.
    if (!m.count(&n, 76)) return RSK_S_READ;
    for (int32_t i = 0; i < n; ++i) {
        RefVarSpec* ref = rskNew<RefVarSpec>(pool);
        if (ref == nullptr) return RSK_S_NOMEM;
        if (!m.text(ref->name, 64) || !m.i32(&ref->castIndex) || !m.text(ref->suffix, 8)) return RSK_S_READ;
        ref->next = meth->refList;
        meth->refList = ref;
        meth->refCount++;
    }
    // The cast count is stored even when there were no references, so it is read unconditionally.
    // A cast takes 64 + 4 = 68 bytes.
    if (!m.count(&n, 68)) return RSK_S_READ;
    for (int32_t i = 0; i < n; ++i) {
        CastVarSpec* cv = rskNew<CastVarSpec>(pool);
        if (cv == nullptr) return RSK_S_NOMEM;
        if (!m.text(cv->name, 64) || !m.i32(&cv->castIndex)) return RSK_S_READ;
        cv->next = meth->castList;
        meth->castList = cv;
        meth->castCount++;
    }
    return QOV_OK;
}

/* The version-dependent tail of a method entry: option, hidden and no-cache bytes, text. */
QovStatus readMethodTail(void** inst, RskMember& m, MethodSpec* meth, MethodTail tail) {
    SefranePrivate* priv = rskPrivate(inst);
    // The version decides which bytes the entry contains, so a wrong threshold does not merely
    // lose a field: it misreads the rest of the member.
    int32_t v = priv->exportVersion;
    uint8_t b = 0;
    // The text depends on the version alone, whatever the tail kind; the switch sets only the two
    // byte fields.
    bool hidden = false, nocache = false, text = v >= 70;
    switch (tail) {
        case TAIL_COMPUTED:
            // From version 32 both option bytes are stored and must be consumed even when zero.
            // Older entries hold neither, and the first option counts as set.
            if (v >= 32) {
                if (!m.byte(&b)) return RSK_S_READ;
                if (b != 0) meth->flags |= RSK_MFLAG_OPT1;
                if (!m.byte(&b)) return RSK_S_READ;
                if (b != 0) meth->flags |= RSK_MFLAG_OPT2;
            } else {
                meth->flags |= RSK_MFLAG_OPT1;
            }
            // For a computed method at version 131 the order is thus three option bytes, the
            // hidden byte, the no-cache byte, then the text length and text. At version 58 it is
            // two option bytes and nothing more.
            if (v >= 131) {
                if (!m.byte(&b)) return RSK_S_READ;
                if (b != 0) meth->flags |= RSK_MFLAG_OPT3;
            }
            hidden = v >= 59;
            nocache = v >= 70;
            break;
        // Pricing entries gained both bytes at version 59, while TAIL_OTHER entries have the
        // no-cache byte only from version 70.
        case TAIL_PRICING: hidden = nocache = v >= 59; break;
        case TAIL_ALWAYS: hidden = nocache = true; break;
        case TAIL_OTHER:
            hidden = v >= 59;
            nocache = v >= 70;
            break;
    }
    if (hidden) {
        if (!m.byte(&b)) return RSK_S_READ;
        // The byte is kept as stored, and the instance is marked as well, so that one hidden
        // method is noted beyond its own record.
        if (b != 0) {
            meth->hidden = b;
            markHidden(inst);
        }
    }
    if (nocache) {
        if (!m.byte(&b)) return RSK_S_READ;
        if (b != 0) meth->flags |= RSK_MFLAG_NOCACHE;
    }
    if (text) {
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        // A length of zero or less is accepted as no text, leaving the pointer null and textLen
        // zero.
        if (len > 0) {
            // Comparing with the bytes left in the member before allocating keeps a damaged length
            // from asking the pool for a huge block.
            if (len > m.remaining()) return RSK_S_READ;
            // The buffer has exactly len characters with no room for a terminator, so users of the
            // text must go by textLen.
            meth->text = rskNew<char>(priv->pool, len);
            if (meth->text == nullptr) return RSK_S_NOMEM;
            if (!m.text(meth->text, len)) return RSK_S_READ;
            meth->textLen = len;
        }
    }
    return QOV_OK;
}

/* The common method reader, driven by the kind's description. */
QovStatus loadMethodKind(void** inst, QoveitemExt* x, QoveitemStore* s, const MethodKind& k) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m, args;
    // Nothing in the private block has been touched yet, so an absent member leaves the kind's
    // list, hash and count as they were.
    if (!openMember(m, inst, x, s, k.methods)) return k.missing;
    // The result is ignored on purpose of the later test on args.item: a store without the
    // arguments member still loads its methods, only without arguments.
    if (k.margs != nullptr) openMember(args, inst, x, s, k.margs);
    priv->*k.head = nullptr;
    if (k.tailPtr != nullptr) priv->*k.tailPtr = nullptr;
    const bool pricing = &k == &kPRC;
    if (pricing) {
        // The built-in method goes in before any stored one, and as pricing methods are prepended
        // it ends up last in the list. The copy takes the 12 characters without a terminator and
        // relies on the zeroed record for the rest of the name.
        MethodSpec* quad = rskNew<MethodSpec>(priv->pool);
        if (quad == nullptr) return RSK_S_NOMEM;
        memcpy(quad->name, "_QUAD_VALUE_", 12);
        quad->kind = RSK_METH_PRICING;
        priv->prcList = quad;
    }
    int32_t count = 0;
    if (!m.count(&count, 8)) return RSK_S_READ;
    // The old hash is dropped before the count is judged, so a HASH_NONEMPTY kind with zero
    // entries ends with null rather than with a hash of an earlier import.
    if (k.hash != nullptr) {
        priv->*k.hash = nullptr;
        if (k.hashMode == HASH_ALWAYS || count > 0) {
            priv->*k.hash = nameHash(priv, count);
            if (priv->*k.hash == nullptr) return RSK_S_NOMEM;
        }
    }
    // This is the stored count. It leaves out the built-in pricing method and is lowered below for
    // each scoring method: three stored entries with one scoring method give prcCount 2 and
    // scoringCount 1.
    if (k.count != nullptr) priv->*k.count = count;
    if (pricing) {
        priv->scoringList = nullptr;
        priv->scoringCount = 0;
        // The built-in method is entered under its name like a stored one. allMethodsHash is used
        // as it stands and must have been made before this reader runs.
        if (qovrsk_hashinsert2(priv->prcHash, priv->prcList, priv->prcList->name, nullptr) != 0 ||
            qovrsk_hashinsert2(priv->allMethodsHash, priv->prcList, priv->prcList->name, nullptr) != 0)
            return RSK_S_NOMEM;
    }
    for (int32_t i = 0; i < count; ++i) {
        MethodSpec* meth = rskNew<MethodSpec>(priv->pool);
        if (meth == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, meth->name, 39);
        if (st != QOV_OK) return st;
        if (!m.i32(&meth->kind)) return RSK_S_READ;
        // Project methods enter allMethodsHash only after their entry has been read whole; the
        // other kinds enter their hashes as soon as name and kind are known.
        bool project = &k == &kPROJ;
        if (!project) {
            if (k.hash != nullptr && priv->*k.hash != nullptr &&
                qovrsk_hashinsert2(priv->*k.hash, meth, meth->name, nullptr) != 0)
                return RSK_S_NOMEM;
            if (qovrsk_hashinsert2(priv->allMethodsHash, meth, meth->name, nullptr) != 0) return RSK_S_NOMEM;
        }
        // A scoring method moves to its own list and leaves the pricing count, yet it is already
        // in prcHash and is still found there by name.
        if (pricing && meth->kind == RSK_METH_SCORING) {
            meth->next = priv->scoringList;
            priv->scoringList = meth;
            priv->scoringCount++;
            priv->prcCount--;
        } else if (k.prepend) {
            meth->next = priv->*k.head;
            priv->*k.head = meth;
        } else {
            MethodSpec* tail = k.tailPtr != nullptr ? priv->*k.tailPtr : nullptr;
            // Without a kept tail the last node is searched from the head, which costs a walk for
            // each appended method.
            if (tail == nullptr && k.tailPtr == nullptr)
                for (tail = priv->*k.head; tail != nullptr && tail->next != nullptr; tail = tail->next) {
                }
            if (tail == nullptr) priv->*k.head = meth;
            else tail->next = meth;
            if (k.tailPtr != nullptr) priv->*k.tailPtr = meth;
        }
        // The order matters twice: the lists must be read before the tail because they precede it
        // in the entry, and before the arguments because read_method_args walks meth->refList.
        st = readVarLists(m, priv->pool, meth, k.lists);
        if (st != QOV_OK) return st;
        if (args.item != nullptr) {
            // The arguments member is read through one cursor that moves along with the methods,
            // so it must hold one block for each method in the same order.
            st = read_method_args(inst, &args, s, meth, k.argBit);
            if (st != QOV_OK) return st;
        }
        st = readMethodTail(inst, m, meth, k.tail);
        if (st != QOV_OK) return st;
        if (project && qovrsk_hashinsert2(priv->allMethodsHash, meth, meth->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}

}  // namespace

/*
** read_method_args: the arguments of one method from the arguments
** member: distinct names with their input and output marks, the array
** usage bit, the result length of computed methods, and the key variables
** of the method's references as hidden inputs. Every read is tested.
*/
QovStatus read_method_args(void** inst, RskMember* args, QoveitemStore* s, MethodSpec* meth, int32_t argBit) {
    (void)s;
    SefranePrivate* priv = rskPrivate(inst);
    RskMember& m = *args;
    int32_t count = 0;
    // One stored argument takes 72 bytes: 64 for the name and 4 for each of the two marks.
    if (!m.count(&count, 72)) return RSK_S_READ;
    // The key is the whole 64-byte field, so a lookup needs a zero-padded buffer of that width and
    // not just a terminated string.
    meth->argHash = rskHash(priv, qovrsk_hashsize(count), 64);
    if (meth->argHash == nullptr) return RSK_S_NOMEM;
    int32_t distinct = 0;
    for (int32_t i = 0; i < count; ++i) {
        char scratch[64];
        int32_t in = 0, out = 0;
        if (!m.text(scratch, 64)) return RSK_S_READ;
        // A name stored more than once shares one record that collects the marks. If NOTIONAL
        // comes first as input and then as output, it counts once and has both set.
        auto* arg = static_cast<MethodArg*>(qovrsk_hashfind(meth->argHash, scratch));
        bool fresh = arg == nullptr;
        if (fresh) {
            arg = rskNew<MethodArg>(priv->pool);
            if (arg == nullptr) return RSK_S_NOMEM;
        }
        memcpy(arg->name, scratch, 64);
        if (!m.i32(&in) || !m.i32(&out)) return RSK_S_READ;
        if (in != 0) arg->input = 1;
        if (out != 0) arg->output = 1;
        if (fresh) {
            // The array is marked only at the name's first appearance, which is enough because the
            // bit depends on the method kind and not on the marks.
            ArraySpec* arr = argBit >= 0 ? rsku_findArray(inst, arg->name, 64) : nullptr;
            if (arr != nullptr) arr->kindUsage[argBit / 8] |= static_cast<uint8_t>(0x80 >> (argBit % 8));
            arg->next = meth->argList;
            meth->argList = arg;
            if (qovrsk_hashinsert2(meth->argHash, arg, arg->name, nullptr) != 0) return RSK_S_NOMEM;
            ++distinct;
        }
    }
    // Only names stored in the arguments member count here; the key variables added below change
    // neither argCount nor argList.
    meth->argCount = distinct;
    // The extra word follows the arguments of computed kinds alone. Skipping it, or reading it for
    // another kind, would put the next method's arguments at the wrong offset.
    if (meth->kind == RSK_METH_COMPUTED || meth->kind == RSK_METH_COMPUTED_ROLLUP) {
        if (!m.i32(&meth->resultLength)) return RSK_S_READ;
    }
    // The key is the text between the first and the second dot. For "DISCOUNT.CURRENCY" the dot is
    // at 8, start is 9 and end is 17, giving "CURRENCY"; a further key after a second dot is not
    // taken.
    for (RefVarSpec* ref = meth->refList; ref != nullptr; ref = ref->next) {
        int32_t len = fieldLen(ref->name, 64);
        int32_t dot = qovcmp_zstrpos(ref->name, len, '.');
        if (dot < 0) continue;
        int32_t start = dot + 1;
        int32_t end = start;
        while (end < len && ref->name[end] != '.') ++end;
        // The zeroed buffer supplies the padding that the 64-byte hash key needs. The dot uses up
        // one of the 64 name characters, so at most 63 are copied.
        char key[64] = {};
        memcpy(key, ref->name + start, static_cast<size_t>(end - start));
        auto* known = static_cast<MethodArg*>(qovrsk_hashfind(meth->argHash, key));
        // A variable declared only as output still becomes an input, because resolving the
        // reference needs its value.
        if (known != nullptr) {
            known->input = 1;
            continue;
        }
        MethodArg* arg = rskNew<MethodArg>(priv->pool);
        if (arg == nullptr) return RSK_S_NOMEM;
        memcpy(arg->name, key, 64);
        arg->input = 1;
        // The record goes into the hash alone, so walking argList does not show it; only a lookup
        // by name does.
        if (qovrsk_hashinsert2(meth->argHash, arg, arg->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}

// The wrappers share one signature and differ only in the description they pass, so a change to
// the reading rules belongs in loadMethodKind or in a table entry.
QovStatus loadPRCMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kPRC); }
QovStatus loadRFTMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kRFT); }
QovStatus loadPVMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kPV); }
QovStatus loadCOMPMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) {
    return loadMethodKind(inst, x, s, kCOMP);
}
QovStatus loadMITMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kMIT); }
QovStatus loadPLMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kPL); }
QovStatus loadMODMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kMOD); }
QovStatus loadMOVMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) { return loadMethodKind(inst, x, s, kMOV); }
QovStatus loadPQRYMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) {
    return loadMethodKind(inst, x, s, kPQRY);
}
QovStatus loadROLLUPMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) {
    return loadMethodKind(inst, x, s, kROLLUP);
}
QovStatus loadINPUTMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) {
    return loadMethodKind(inst, x, s, kINPUT);
}
QovStatus loadPROJMethodSpecs(void** inst, QoveitemExt* x, QoveitemStore* s) {
    return loadMethodKind(inst, x, s, kPROJ);
}
