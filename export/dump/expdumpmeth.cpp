/*
** Dump sections of user methods: the structure of each loaded method,
** the source lines of methods and function items read again from the
** project store (method lines deciphered from export version 59 on), and
** the stored prototypes. A line the file had to cut is followed by
** "*** Record above truncated ***".
*/
#include <cmath>
#include <cwchar>
#include <cwctype>

#include "expdump.h"
#include "expdumpmeth.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovcmpline.h"

namespace {

constexpr int32_t kFirstBuffer = 1024;
const char kTruncated[] = "*** Record above truncated ***\n";
const int32_t kMapText[] = {QOVEITEM_MAP_TEXT, 0};
const int32_t kMapDouble[] = {QOVEITEM_MAP_DOUBLE | 1, 0};
const int32_t kMapInt[] = {QOVEITEM_MAP_INT32 | 1, 0};

/* The line buffer of one listing: 1024 bytes first, then one of length + 256 bytes from the pool. */
struct LineBuffer {
    char first[kFirstBuffer];
    char* data = first;
    int64_t cap = kFirstBuffer;
    QOVPool* pool = nullptr;
    ~LineBuffer() {
        if (data != first && pool != nullptr) pool->free(pool, data);
    }
};

/* Outcome of reading one counted text. */
enum ReadResult { READ_OK, READ_END, READ_FAILED };

/*
** The next 8-byte length and its bytes into buf: READ_END when the item
** ends, READ_FAILED for a length below 0, beyond the item's remaining bytes
** or above the dump's line limit, or when no buffer can be had.
*/
ReadResult readCounted(QoveitemItem* it, LineBuffer& buf, int64_t* len) {
    int32_t status = 0;
    int64_t n = 0;
    if (it->read(it, &n, 8, sizemap, &status) != 8) return READ_END;
    if (n < 0 || n > DUMP_LINE_MAX || n > it->size - it->position) return READ_FAILED;
    if (n + 1 > buf.cap) {
        auto* bigger = static_cast<char*>(buf.pool->alloc(buf.pool, static_cast<uint64_t>(n) + 256, 0));
        if (bigger == nullptr) return READ_FAILED;
        if (buf.data != buf.first) buf.pool->free(buf.pool, buf.data);
        buf.data = bigger;
        buf.cap = n + 256;
    }
    if (n > 0 && it->read(it, buf.data, static_cast<int32_t>(n), kMapText, &status) != n) return READ_END;
    buf.data[n] = '\0';
    *len = n;
    return READ_OK;
}

/* Writes a line, its line end and, when the line was cut, the note; the status that counts. */
int32_t writeLine(QovsExtFile* f, const char* text, int64_t len) {
    const int32_t st = dumpWrite(f, text, len);
    if (st != 0 && st != QOVS_EXTFILE_CUT) return st;
    const int32_t nl = dumpPut(f, "\n");
    if (nl != 0 || st != QOVS_EXTFILE_CUT) return nl;
    return dumpPut(f, kTruncated);
}

}  // namespace

int32_t dumpOpenStore(DumpStore* s, const QOVChar* widePath, const char* path, int32_t pathLen) {
    QOVHandle* h = Exported_QOVHandle;
    s->x = h != nullptr ? reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, nullptr, nullptr))
                        : nullptr;
    s->store = nullptr;
    if (s->x == nullptr) {
        xpmlog(976, 1105, "");
        return 1;
    }
    int32_t status = 0;
    s->store = s->x->openStore(s->x, nullptr, widePath, static_cast<int32_t>(std::wcslen(widePath)), 1, &status);
    if (s->store == nullptr || status != 0) {
        if (s->store != nullptr) s->x->closeStore(s->x, s->store);
        s->store = nullptr;
        if (status == QOVEITEM_S_NOTFOUND) xpmlog(976, 1106, "%.*s", pathLen, path);
        else xpmlog(976, 208, "%.*s %d", pathLen, path, status);
        s->x->unload(s->x);
        s->x = nullptr;
        return 1;
    }
    return 0;
}

void dumpCloseStore(DumpStore* s) {
    if (s->store != nullptr) s->x->closeStore(s->x, s->store);
    if (s->x != nullptr) s->x->unload(s->x);
    s->store = nullptr;
    s->x = nullptr;
}

QoveitemItem* dumpOpenItem(DumpStore* s, const QOVChar* name, int32_t len) {
    int32_t status = 0;
    QoveitemItem* it = s->x->openItem(s->x, s->store, name, len, 1, &status);
    if (it != nullptr && status != 0) {
        it->close(it);
        return nullptr;
    }
    return it;
}

extern "C" {

int32_t dumpMethodStructure(QovsExtFile* f, const MethodSpec* m) {
    if (dumpPut(f, m->name) != 0) return 1;
    const char* kind = " Kind= Unknown ";
    switch (m->kind) {
        case 2: kind = " Kind= INPUT "; break;
        case 3: kind = " Kind= PRICE "; break;
        case 5: kind = " Kind= RFT "; break;
        case 9: kind = " Kind= POSTVAR "; break;
        case 10: kind = " Kind= POSTPRICE "; break;
        case 11: kind = " Kind= SCORING "; break;
        case 12: kind = " Kind= MITIGATION "; break;
        case 15: kind = " Kind= COMPUTED "; break;
        case 16: kind = " Kind= POSTLOAD "; break;
        case 17: kind = " Kind= MODEL "; break;
        case 18: kind = " Kind= MODEL_OVERRIDE "; break;
        case 19: kind = " Kind= PREQUERY "; break;
        case 20: kind = " Kind= COMPUTED_ROLLUP "; break;
        case 21: kind = " Kind= ROLLUP "; break;
        default: break;
    }
    dumpPut(f, kind);
    dumpPut(f, "\n");
    if (m->hidden) {
        dumpPut(f, "   <hidden arguments>\n");
        return 0;
    }
    if (DUMP_LINE(f, "   %d CASHFLOW vars:\n", m->cfCount) != 0) return 1;
    if (m->cfCount > 0)
        for (const CashFlowVarSpec* v = m->cfList; v != nullptr; v = v->next) {
            dumpPut(f, "     ");
            if (dumpPut(f, v->name) != 0) return 1;
            dumpPut(f, "\n");
        }
    if (DUMP_LINE(f, "   %d REFERENCE vars:\n", m->refCount) != 0) return 1;
    if (m->refCount > 0)
        for (const RefVarSpec* v = m->refList; v != nullptr; v = v->next) {
            dumpPut(f, "     ");
            if (dumpPut(f, v->name) != 0) return 1;
            dumpPut(f, "\n");
        }
    if (DUMP_LINE(f, "   %d CASTVARS vars:\n", m->castCount) != 0) return 1;
    if (m->castCount > 0)
        for (const CastVarSpec* v = m->castList; v != nullptr; v = v->next) {
            dumpPut(f, "     ");
            if (dumpPut(f, v->name) != 0) return 1;
            dumpPut(f, "\n");
        }
    if (DUMP_LINE(f, "   %d ARGUMENTS:\n", m->argCount) != 0) return 1;
    if (m->argCount >= 1)
        for (const MethodArg* a = m->argList; a != nullptr; a = a->next) {
            dumpPut(f, "     ");
            if (dumpPut(f, a->name) != 0) return 1;
            if (a->input) dumpPut(f, " INPUT");
            if (a->output) dumpPut(f, " OUTPUT");
            dumpPut(f, "\n");
        }
    return 0;
}

int32_t dumpMethodSource(QovsExtFile* f, int32_t version, const QOVChar* widePath, const char* path, int32_t pathLen,
                         const MethodSpec* first, QOVPool* pool) {
    DumpStore s{};
    if (dumpOpenStore(&s, widePath, path, pathLen) != 0) return 1;
    ZscodeKeySet keys{};
    CipherLineBuffer cipher{};
    cipher.pool = pool;
    LineBuffer buf;
    buf.pool = pool;
    int32_t last = 0;
    int32_t result = 0;
    if (version > 58 && qovcmpMethodKeys(&keys) != 0) result = 1;
    /* without the tables every line is deciphered the long way: the same text, only slower */
    if (version > 58 && result == 0 && first != nullptr) qovcmpLineBufferTables(&cipher, &keys);
    for (const MethodSpec* m = first; m != nullptr && result == 0; m = m->next) {
        last = DUMP_LINE(f, "----- METHOD ----- %s -----\n", m->name);
        if (m->hidden) {
            last = dumpPut(f, "    <hidden source>\n");
            continue;
        }
        QOVChar item[512] = {};
        const char prefix[] = "METHOD_";
        int32_t n = 0;
        for (; prefix[n] != '\0'; ++n) item[n] = static_cast<QOVChar>(prefix[n]);
        for (int32_t i = 0; m->name[i] != '\0' && n < 511; ++i)
            item[n++] = static_cast<QOVChar>(std::towupper(static_cast<unsigned char>(m->name[i])));
        QoveitemItem* it = dumpOpenItem(&s, item, n);
        if (it == nullptr) continue;
        for (;;) {
            int64_t len = 0;
            const ReadResult r = readCounted(it, buf, &len);
            if (r == READ_END) break;
            if (r == READ_FAILED) {
                result = 1;
                break;
            }
            const char* text = buf.data;
            int64_t textLen = len;
            if (version > 58) {
                /* a line that does not decipher ends the listing as a failure: nothing empty is printed */
                if (qovcmpDeobfuscateLine(&cipher, &keys, reinterpret_cast<const uint8_t*>(buf.data), len) != 0 ||
                    cipher.data == nullptr) {
                    result = 1;
                    break;
                }
                text = reinterpret_cast<const char*>(cipher.data);
                textLen = cipher.length;
            }
            last = writeLine(f, text, textLen);
            if (last != 0) break;
        }
        it->close(it);
    }
    dumpCloseStore(&s);
    qovcmpLineBufferFree(&cipher);
    return result != 0 || (last != 0 && last != QOVS_EXTFILE_CUT) ? 1 : 0;
}

int32_t dumpFunctionSource(QovsExtFile* f, const QOVChar* widePath, const char* path, int32_t pathLen,
                           const QOVChar* item, int32_t itemLen, QOVPool* pool) {
    DumpStore s{};
    if (dumpOpenStore(&s, widePath, path, pathLen) != 0) return 1;
    LineBuffer buf;
    buf.pool = pool;
    int32_t last = 0;
    int32_t result = 0;
    if (QoveitemItem* it = dumpOpenItem(&s, item, itemLen)) {
        for (;;) {
            int64_t len = 0;
            const ReadResult r = readCounted(it, buf, &len);
            if (r == READ_END) break;
            if (r == READ_FAILED) {
                result = 1;
                break;
            }
            last = writeLine(f, buf.data, len);
            if (last != 0) break;
        }
        it->close(it);
    }
    dumpCloseStore(&s);
    return result != 0 || last != 0 ? 1 : 0;
}

}  // extern "C"

int32_t dumpPrototypes(QovsExtFile* f, const QOVChar* widePath, const char* path, int32_t pathLen, QOVPool* pool) {
    DumpStore s{};
    if (dumpOpenStore(&s, widePath, path, pathLen) != 0) return 1;
    int32_t result = 0;
    int32_t status = 0;
    bool list = true;
    if (QoveitemItem* it = dumpOpenItem(&s, L"PROTOSRC_OPTIONS", 16)) {
        int32_t v[3] = {};
        for (int32_t& x : v)
            if (it->read(it, &x, 4, kMapInt, &status) != 4) list = false;
        it->close(it);
        if (list && DUMP_LINE(f, "Version: %d Referenced: pricing=%d, rft=%d\n", v[0], v[1], v[2]) != 0) result = 1;
    }
    if (list && result == 0) {
        if (QoveitemItem* it = dumpOpenItem(&s, L"PROTO_SOURCE", 12)) {
            LineBuffer buf;
            buf.pool = pool;
            const char* labels[] = {"\nKey: ", " Type: ", " Subtype: ", " Name: "};
            for (bool go = true; go && result == 0;) {
                for (const char* label : labels) {
                    int64_t len = 0;
                    const ReadResult r = readCounted(it, buf, &len);
                    if (r != READ_OK) {
                        result = r == READ_FAILED ? 1 : 0;
                        go = false;
                        break;
                    }
                    if (len != 0 && (dumpPut(f, label) != 0 || dumpWrite(f, buf.data, len) != 0)) {
                        result = 1;
                        go = false;
                        break;
                    }
                }
                if (!go) break;
                double value = 0;
                if (it->read(it, &value, 8, kMapDouble, &status) != 8) break;
                if ((std::isnan(value) ? dumpPut(f, " Nvalue: .\n") : DUMP_LINE(f, " Nvalue: %f\n", value)) != 0) {
                    result = 1;
                    break;
                }
                int64_t len = 0;
                const ReadResult r = readCounted(it, buf, &len);
                if (r != READ_OK) {
                    result = r == READ_FAILED ? 1 : 0;
                    break;
                }
                if (writeLine(f, buf.data, len) != 0) result = 1;
            }
            it->close(it);
        }
    }
    dumpCloseStore(&s);
    return result;
}
