/*
** Value groups read from and written to JSON texts, and the builders of
** typed arrays. The reader follows the parser's events with a small state
** machine: each event is accepted only where a document of value groups
** can hold it, so arrays of arrays, mixed arrays and a document that is
** not an object are refused. The writer walks the tree without recursion.
*/
#include "jsnreader.h"

#include "qovext.h"
#include "utf8svc.h"

#include <charconv>
#include <climits>
#include <cstring>

namespace {

JsnReadState* rs(void* s) { return static_cast<JsnReadState*>(s); }

/* A NUL-terminated, zero-filled copy of len bytes in pool. */
char* copyText(QOVPool* pool, const char* text, int64_t len) {
    // A negative length and a failed allocation both give null, which the callers report as
    // QOV_S_NOMEM. Length 0 gives an empty string, not null, and text is then not read.
    if (len < 0) return nullptr;
    auto* c = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(len) + 1, QOV_ALLOC_ZERO));
    if (c != nullptr && len > 0) std::memcpy(c, text, static_cast<size_t>(len));
    return c;
}

/* A new node for the read, or QOV_S_NOMEM. */
QovStatus node(JsnReadState* r, JsnModValGrp* parent, JsnModValGrp* prev, JsnModValGrp** out) {
    // InitJsnModValGrp answers a null pool with QOV_OK and no node. Turning that into a failure
    // here lets the callbacks use the node without testing it.
    const QovStatus st = InitJsnModValGrp(r->pool, parent, prev, out);
    if (st != QOV_OK) return st;
    return *out != nullptr ? QOV_OK : QOV_S_NOMEM;
}

/* Where a container opens, one level deeper; refused past the bound. */
QovStatus deeper(JsnReadState* r) {
    // Tested before counting, so depth never passes JSN_READ_MAX_DEPTH. The end callbacks count
    // down again, and a depth left over after the parse marks a document that was not closed.
    if (r->depth >= JSN_READ_MAX_DEPTH) return JSN_S_NOTALLOWED;
    ++r->depth;
    return QOV_OK;
}

/* Moves to the current node's parent, when it has one. */
void up(JsnReadState* r) {
    // Top-level members have no parent, so at the end of the root object current stays on the last
    // member.
    if (r->current != nullptr && r->current->parent != nullptr) r->current = r->current->parent;
}

/* The node that takes a scalar (the named member's, or a new array element), then state 6. */
QovStatus scalarNode(JsnReadState* r, JsnModValGrp** out) {
    JsnModValGrp* n = nullptr;
    // After a name the node is the member already made, at the start of an array a first child,
    // after a scalar the next sibling. Refusing the other states rules out a bare scalar as the
    // document and a scalar behind an object, as in [{},1]. The state is left for setValue to
    // change.
    switch (r->state) {
        case JSN_RD_NAME: n = r->current; break;
        case JSN_RD_ARRAY_START: {
            if (QovStatus st = node(r, r->current, nullptr, &n); st != QOV_OK) return st;
            r->current->firstChild = n;
            r->current = n;
            break;
        }
        case JSN_RD_SCALAR: {
            // A member of an object would have had its name first, so two scalars in a row are
            // elements of one array, and the new one shares the parent of the one before.
            if (r->current == nullptr) return JSN_S_NOTALLOWED;
            if (QovStatus st = node(r, r->current->parent, r->current, &n); st != QOV_OK) return st;
            r->current = n;
            break;
        }
        default: return JSN_S_NOTALLOWED;
    }
    if (n == nullptr) return JSN_S_NOTALLOWED;
    *out = n;
    return QOV_OK;
}

// Called last, once the value is stored. When copying or converting fails earlier, the node stays
// unset with type -1, and enter() refuses to write such a node.
void setValue(JsnReadState* r, JsnModValGrp* n, int32_t type) {
    n->kind = JSN_GRP_VALUE;
    n->valueType = type;
    r->state = JSN_RD_SCALAR;
}

}  // namespace

extern "C" {

// Links the node to its parent and behind prev but leaves parent->firstChild alone: whoever adds a
// first child must set that too, or the child cannot be reached from above. A null out or pool
// gives QOV_OK without a node, so callers test the pointer as well as the status.
QovStatus InitJsnModValGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp* prev, JsnModValGrp** out) {
    if (out == nullptr) return QOV_OK;
    *out = nullptr;
    if (pool == nullptr) return QOV_OK;
    auto* n = static_cast<JsnModValGrp*>(pool->alloc(pool, sizeof(JsnModValGrp), QOV_ALLOC_ZERO));
    if (n == nullptr) return QOV_S_NOMEM;
    std::memset(n, 0, sizeof *n);
    n->kind = JSN_GRP_UNSET;
    n->valueType = -1;
    n->parent = parent;
    n->prev = prev;
    if (prev != nullptr) prev->next = n;
    *out = n;
    return QOV_OK;
}

QovStatus crJsnCBObjectStart(void* s) {
    JsnReadState* r = rs(s);
    // The root object gets no node; its members form a list without a parent, headed by r->first.
    // An object that is a member's value reuses the node made for the name, and an object in an
    // array gets a new node without a name.
    switch (r->state) {
        case JSN_RD_START: break;
        case JSN_RD_NAME:
            if (r->current == nullptr) return JSN_S_NOTALLOWED;
            r->current->kind = JSN_GRP_OBJECT;
            break;
        case JSN_RD_ARRAY_START: {
            JsnModValGrp* n = nullptr;
            if (QovStatus st = node(r, r->current, nullptr, &n); st != QOV_OK) return st;
            n->kind = JSN_GRP_OBJECT;
            if (r->current->firstChild == nullptr) r->current->firstChild = n;
            r->current = n;
            break;
        }
        case JSN_RD_OBJECT_END: {
            // An object directly behind an object is the next element of an array. Without a
            // parent it would be a second document, as in {}{}.
            if (r->current == nullptr || r->current->parent == nullptr) return JSN_S_NOTALLOWED;
            JsnModValGrp* n = nullptr;
            if (QovStatus st = node(r, r->current->parent, r->current, &n); st != QOV_OK) return st;
            n->kind = JSN_GRP_OBJECT;
            r->current = n;
            break;
        }
        default: return JSN_S_NOTALLOWED;
    }
    if (QovStatus st = deeper(r); st != QOV_OK) return st;
    r->state = JSN_RD_OBJECT_START;
    return QOV_OK;
}

QovStatus crJsnCBObjectEnd(void* s) {
    JsnReadState* r = rs(s);
    // current is on the last member, so one step up reaches the object's own node. An empty object
    // has made no member and current is already there, so JSN_RD_OBJECT_START takes no step.
    switch (r->state) {
        case JSN_RD_ARRAY_END:
        case JSN_RD_OBJECT_END:
        case JSN_RD_SCALAR: up(r); break;
        case JSN_RD_OBJECT_START: break;
        default: return JSN_S_NOTALLOWED;
    }
    r->state = JSN_RD_OBJECT_END;
    --r->depth;
    return QOV_OK;
}

QovStatus crJsnCBArrayStart(void* s) {
    JsnReadState* r = rs(s);
    // An array is accepted only as the value of a name; this one test refuses both an array inside
    // an array and an array as the whole document.
    if (r->state != JSN_RD_NAME || r->current == nullptr) return JSN_S_NOTALLOWED;
    if (QovStatus st = deeper(r); st != QOV_OK) return st;
    r->current->kind = JSN_GRP_ARRAY;
    r->state = JSN_RD_ARRAY_START;
    return QOV_OK;
}

QovStatus crJsnCBArrayEnd(void* s) {
    JsnReadState* r = rs(s);
    // JSN_RD_ARRAY_END is missing here because an array cannot hold another one. An empty array
    // has no element to step up from.
    switch (r->state) {
        case JSN_RD_OBJECT_END:
        case JSN_RD_SCALAR: up(r); break;
        case JSN_RD_ARRAY_START: break;
        default: return JSN_S_NOTALLOWED;
    }
    r->state = JSN_RD_ARRAY_END;
    --r->depth;
    return QOV_OK;
}

QovStatus crJsnCBString(void* s, const char* text, int64_t len, int32_t name) {
    JsnReadState* r = rs(s);
    if (name != 1) {
        JsnModValGrp* n = nullptr;
        if (QovStatus st = scalarNode(r, &n); st != QOV_OK) return st;
        n->value.s = copyText(r->pool, text, len);
        if (n->value.s == nullptr) return QOV_S_NOMEM;
        setValue(r, n, JSN_STRING);
        return QOV_OK;
    }
    JsnModValGrp* parent = nullptr;
    JsnModValGrp* prev = nullptr;
    // The first member goes under the current node, null for the root; a later one follows the
    // member just finished and shares its parent. In {"a":1,"b":{"c":2}} a has no parent, b
    // follows a, and c goes under b. Names are not compared, so a repeated name gives two nodes.
    switch (r->state) {
        case JSN_RD_OBJECT_START: parent = r->current; break;
        case JSN_RD_ARRAY_END:
        case JSN_RD_OBJECT_END:
        case JSN_RD_SCALAR:
            if (r->current == nullptr) return JSN_S_NOTALLOWED;
            parent = r->current->parent;
            prev = r->current;
            break;
        default: return JSN_S_NOTALLOWED;
    }
    JsnModValGrp* n = nullptr;
    if (QovStatus st = node(r, parent, prev, &n); st != QOV_OK) return st;
    if (parent != nullptr && parent->firstChild == nullptr) parent->firstChild = n;
    if (r->first == nullptr) r->first = n;
    r->current = n;
    n->name = copyText(r->pool, text, len);
    if (n->name == nullptr) return QOV_S_NOMEM;
    r->state = JSN_RD_NAME;
    return QOV_OK;
}

QovStatus crJsnCBNumber(void* s, const char* text, int64_t len, int32_t kind) {
    JsnReadState* r = rs(s);
    JsnModValGrp* n = nullptr;
    if (QovStatus st = scalarNode(r, &n); st != QOV_OK) return st;
    if (len <= 0) return JSN_S_NUMBER;
    /* the whole text must convert; an integer beyond 64 bits or a real beyond a double does not */
    int64_t used = 0;
    if (kind == QOVEJSON_NUM_INTEGER) {
        intmax_t v = 0;
        if (qovzsu8ToIntmax(r->numbers, text, len, &v, &used) != QOV_OK || used != len) return JSN_S_NUMBER;
        // The narrower type is taken when the value fits: 2147483647 becomes JSN_INT32 and
        // 2147483648 becomes JSN_INT64.
        if (v >= INT32_MIN && v <= INT32_MAX) {
            n->value.i = static_cast<int32_t>(v);
            setValue(r, n, JSN_INT32);
        } else {
            n->value.l = static_cast<int64_t>(v);
            setValue(r, n, JSN_INT64);
        }
        return QOV_OK;
    }
    double d = 0;
    if (qovzsu8ToDouble(r->numbers, text, len, &d, &used) != QOV_OK || used != len) return JSN_S_NUMBER;
    n->value.d = d;
    setValue(r, n, JSN_DOUBLE);
    return QOV_OK;
}

QovStatus crJsnCBBoolean(void* s, int32_t value) {
    JsnReadState* r = rs(s);
    JsnModValGrp* n = nullptr;
    if (QovStatus st = scalarNode(r, &n); st != QOV_OK) return st;
    n->value.b = value != 0 ? 1 : 0;
    setValue(r, n, JSN_BOOL);
    return QOV_OK;
}

QovStatus crJsnCBNull(void* s) {
    JsnReadState* r = rs(s);
    JsnModValGrp* n = nullptr;
    if (QovStatus st = scalarNode(r, &n); st != QOV_OK) return st;
    setValue(r, n, JSN_NULL);
    return QOV_OK;
}

QovStatus JsnToModValGroups(QOVPool* pool, QOVJournal* journal, const void* textService, QovejsonExt* ext,
                            const char* text, int64_t len, JsnModValGrp** out) {
    if (out != nullptr) *out = nullptr;
    if (ext == nullptr) return JSN_S_NOEXT;
    if (pool == nullptr) return QOV_S_NOMEM;
    JsnReadState r{};
    // Filled by position, so the order must be that of the members of QovejsonCallbacks. The
    // parser gets the address of the local r as its reader state and therefore has to be destroyed
    // before this function returns.
    r.cb = QovejsonCallbacks{crJsnCBArrayStart, crJsnCBArrayEnd, crJsnCBObjectStart, crJsnCBObjectEnd,
                             crJsnCBNull,       crJsnCBBoolean,  crJsnCBNumber,      crJsnCBString};
    r.state = JSN_RD_START;
    r.journal = journal;
    r.pool = pool;
    r.textService = textService;
    // The service that converts numbers is fetched before the parser is created, so its absence
    // ends the call with nothing to undo.
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    r.numbers = ls != nullptr && ls->textService != nullptr ? ls->textService(ls, journal, textService) : nullptr;
    if (r.numbers == nullptr) return JSN_S_NOSERVICE;
    QovejsonCreate c{};
    c.mode = 0;
    c.version = 20;
    c.pool = pool;
    c.journal = journal;
    c.readerState = &r;
    QovejsonParser* p = ext->createParser(ext, &c, journal);
    if (p == nullptr) return QOV_S_NOMEM;
    QovStatus st = QOVEJSON_S_CONTINUE;
    while (st == QOVEJSON_S_CONTINUE) st = p->ops->parse(p, text, len, 1);
    // A parse without an error is not enough: the document {} has no member, leaves r.first null
    // and is refused as well.
    if (st == QOV_OK && (r.first == nullptr || r.depth != 0)) st = JSN_S_NOTALLOWED;
    // The parser is destroyed whatever the outcome, and its status counts only when the parse
    // succeeded, so the first failure is the one reported.
    const QovStatus destroyed = p->ops->destroy(p);
    if (st == QOV_OK) st = destroyed;
    // Set after a failed parse too, and then holds the nodes read so far; only the status tells
    // whether the tree is complete.
    if (out != nullptr) *out = r.first;
    return st;
}

}  // extern "C"

namespace {

bool isContainer(const JsnModValGrp* n) { return n->kind == JSN_GRP_OBJECT || n->kind == JSN_GRP_ARRAY; }

bool elementObject(const JsnModValGrp* n) {
    return n->kind == JSN_GRP_OBJECT && n->parent != nullptr && n->parent->kind == JSN_GRP_ARRAY;
}

QovStatus enter(JsnEnvWriter* w, const JsnModValGrp* n) {
    if (n->kind != JSN_GRP_VALUE && !isContainer(n)) return JSN_S_NOTALLOWED;
    // An object in an array gets its brace before the label, so a named one opens two levels, as
    // in {"x":{. An unnamed object outside an array opens none, and its members land in the
    // surrounding object.
    if (elementObject(n)) {
        if (QovStatus st = JsnEnvWriteObjOpen(w); st != QOV_OK) return st;
    }
    if (n->name != nullptr) {
        if (QovStatus st = JsnEnvWriteLabel(w, n->name); st != QOV_OK) return st;
    }
    if (n->kind == JSN_GRP_OBJECT) return n->name != nullptr ? JsnEnvWriteObjOpen(w) : QOV_OK;
    if (n->kind == JSN_GRP_ARRAY) return JsnEnvWriteArrayOpen(w);
    if (n->valueType == JSN_STRING) {
        const char* t = n->value.s != nullptr ? n->value.s : "";
        return JsnEnvWriteStr(w, t, static_cast<int64_t>(std::strlen(t)));
    }
    return JsnEnvWriteVal(w, &n->value, 0, n->valueType);
}

// Closes as many levels as enter() opened: two for a named object in an array, none for an unnamed
// object outside one. A change to either function needs its counterpart in the other, or the
// braces no longer balance.
QovStatus leave(JsnEnvWriter* w, const JsnModValGrp* n) {
    if (!isContainer(n)) return QOV_OK;
    if (n->kind == JSN_GRP_ARRAY || n->name != nullptr || elementObject(n)) {
        if (QovStatus st = JsnEnvWriteClose(w); st != QOV_OK) return st;
    }
    if (n->name != nullptr && elementObject(n)) return JsnEnvWriteClose(w);
    return QOV_OK;
}

QovStatus writeTree(JsnEnvWriter* w, const JsnModValGrp* first) {
    if (QovStatus st = JsnEnvWriteObjOpen(w); st != QOV_OK) return st;
    // The walk stops when it climbs back to this node, so a list below some parent can be written
    // alone without closing that parent. A null first gives {}.
    const JsnModValGrp* top = first != nullptr ? first->parent : nullptr;
    const JsnModValGrp* n = first;
    while (n != nullptr) {
        if (QovStatus st = enter(w, n); st != QOV_OK) return st;
        if (isContainer(n) && n->firstChild != nullptr) {
            n = n->firstChild;
            continue;
        }
        if (QovStatus st = leave(w, n); st != QOV_OK) return st;
        // Behind a last sibling the walk climbs, closing each parent, until a node has a sibling
        // to go on with. In {"a":{"b":1},"c":2} b is the last, so a is closed and its next is c;
        // the parent of c is top, which ends the walk.
        while (n != nullptr && n->next == nullptr) {
            n = n->parent == top ? nullptr : n->parent;
            if (n != nullptr) {
                if (QovStatus st = leave(w, n); st != QOV_OK) return st;
            }
        }
        if (n != nullptr) n = n->next;
    }
    return JsnEnvWriteClose(w);
}

/* A named array node linked under parent after *prev. */
QovStatus arrayNode(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name, JsnModValGrp** out) {
    if (out != nullptr) *out = nullptr;
    JsnModValGrp* a = nullptr;
    // prev carries the end of the sibling list from call to call: the new array is linked behind
    // *prev, and *prev is then moved to it.
    if (QovStatus st = InitJsnModValGrp(pool, parent, prev != nullptr ? *prev : nullptr, &a); st != QOV_OK) return st;
    if (a == nullptr) return QOV_S_NOMEM;
    a->kind = JSN_GRP_ARRAY;
    if (name != nullptr) {
        a->name = copyText(pool, name, static_cast<int64_t>(std::strlen(name)));
        if (a->name == nullptr) return QOV_S_NOMEM;
    }
    if (parent != nullptr && parent->firstChild == nullptr) parent->firstChild = a;
    if (prev != nullptr) *prev = a;
    if (out != nullptr) *out = a;
    return QOV_OK;
}

/* count elements of type, each filled by set(element, i). */
template <typename Set>
QovStatus valueArray(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name, int32_t count,
                     int32_t type, JsnModValGrp** out, Set set) {
    // A count of 0 adds no node and leaves *prev as it was, so the name is absent from the JSON;
    // EmptyArrayToJGrp is the way to get [].
    if (count <= 0) {
        if (out != nullptr) *out = nullptr;
        return QOV_OK;
    }
    JsnModValGrp* a = nullptr;
    if (QovStatus st = arrayNode(pool, parent, prev, name, &a); st != QOV_OK) return st;
    if (out != nullptr) *out = a;
    JsnModValGrp* before = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        JsnModValGrp* e = nullptr;
        if (QovStatus st = InitJsnModValGrp(pool, a, before, &e); st != QOV_OK) return st;
        if (e == nullptr) return QOV_S_NOMEM;
        if (i == 0) a->firstChild = e;
        e->kind = JSN_GRP_VALUE;
        e->valueType = type;
        // set fails only when a string cannot be copied. The array is already linked by then, so
        // the tree keeps the elements made up to that point.
        if (!set(e, i)) return QOV_S_NOMEM;
        before = e;
    }
    return QOV_OK;
}

}  // namespace

extern "C" {

QovStatus ModValGroupsToJsn(QOVPool* pool, QOVJournal* journal, const void* value, QovejsonExt* ext,
                            JsnModValGrp* first, char** outText, int64_t* outLen) {
    if (ext == nullptr) {
        if (outText != nullptr) *outText = nullptr;
        if (outLen != nullptr) *outLen = 0;
        return JSN_S_NOEXT;
    }
    // Without a place for both the text and its length nothing is written, and the status is still
    // QOV_OK.
    if (outText == nullptr) {
        if (outLen != nullptr) *outLen = 0;
        return QOV_OK;
    }
    *outText = nullptr;
    if (outLen == nullptr) return QOV_OK;
    *outLen = 0;
    if (pool == nullptr) return JSN_S_NOWRITER;
    QovejsonCreate c{};
    c.mode = 20;
    c.version = 20;
    c.pool = pool;
    c.journal = journal;
    JsnEnvWriter w{};
    w.ext = ext;
    w.value = value;
    w.pool = pool;
    w.writer = ext->createWriter(ext, &c, journal);
    if (w.writer == nullptr) return JSN_S_NOWRITER;
    QovStatus st = writeTree(&w, first);
    if (st == QOV_OK) {
        const char* t = nullptr;
        int64_t n = 0;
        st = JsnEnvWriteGetJsonStr(&w, &t, &n);
        if (st == QOV_OK) {
            /* A block of its own, sized to the text and its NUL, so the text outlives the writer as it is. */
            auto* copy = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, QOV_ALLOC_ZERO));
            if (copy == nullptr) {
                st = QOV_S_NOMEM;
            } else {
                // The zero-filled block already has the NUL behind the copied bytes, and the
                // returned length counts it: {"a":1} is 7 bytes long and gives 8.
                std::memcpy(copy, t, static_cast<size_t>(n));
                *outText = copy;
                *outLen = n + 1;
            }
        }
    }
    // Destroyed only after the copy, since t is the writer's text. When this step alone fails, its
    // status is returned although the text has been handed out.
    const QovStatus destroyed = w.writer->ops->destroy(w.writer);
    return st != QOV_OK ? st : destroyed;
}

QovStatus StrValueArrayToJGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name, int32_t count,
                              const char* const* values, JsnModValGrp** out) {
    return valueArray(pool, parent, prev, name, count, JSN_STRING, out, [&](JsnModValGrp* e, int32_t i) {
        // A null entry becomes an empty string, not a JSON null.
        const char* v = values[i] != nullptr ? values[i] : "";
        e->value.s = copyText(pool, v, static_cast<int64_t>(std::strlen(v)));
        return e->value.s != nullptr;
    });
}

QovStatus IntValueArrayToJGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name, int32_t count,
                              const int32_t* values, JsnModValGrp** out) {
    return valueArray(pool, parent, prev, name, count, JSN_INT32, out, [&](JsnModValGrp* e, int32_t i) {
        e->value.i = values[i];
        return true;
    });
}

QovStatus DblValueArrayToJGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name, int32_t count,
                              const double* values, JsnModValGrp** out) {
    return valueArray(pool, parent, prev, name, count, JSN_DOUBLE, out, [&](JsnModValGrp* e, int32_t i) {
        e->value.d = values[i];
        return true;
    });
}

QovStatus BoolValueArrayToJGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name,
                               int32_t count, const uint8_t* values, JsnModValGrp** out) {
    return valueArray(pool, parent, prev, name, count, JSN_BOOL, out, [&](JsnModValGrp* e, int32_t i) {
        // The byte is stored as given, while the reader reduces a boolean to 0 or 1.
        e->value.b = values[i];
        return true;
    });
}

QovStatus EmptyArrayToJGrp(QOVPool* pool, JsnModValGrp* parent, JsnModValGrp** prev, const char* name,
                           JsnModValGrp** out) {
    // The node has no children, so writeTree() opens and closes it in one step.
    return arrayNode(pool, parent, prev, name, out);
}

}  // extern "C"
