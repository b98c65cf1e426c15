/*
** Connection information of a library engine (GetTheQOVTSConnectInfo),
** the whole-key search of key=value connection texts and the copy of a
** library's connection text (zmkcstr). Called by the client procedure for
** the host's data bridge.
*/
#include "qovtsconn.h"

#include <cstdint>
#include <cstring>

#include "qov/sup.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "qovzs.h"
#include "zsqlopt.h"

namespace {

struct EngineRow {
    const char* name;     /* engine name */
    int32_t compared;     /* leading characters compared */
    int32_t code;         /* QOVTS_ENGINE_* */
};

/* Tested in this order; the first match wins. */
const EngineRow kEngines[] = {
    {"ASTER", 5, QOVTS_ENGINE_ASTER},     {"GREENPLM", 8, QOVTS_ENGINE_GREENPLM},
    {"NETEZZA", 7, QOVTS_ENGINE_NETEZZA}, {"TERADATA", 8, QOVTS_ENGINE_TERADATA},
    {"ORACLE", 6, QOVTS_ENGINE_ORACLE},   {"HADOOP", 6, QOVTS_ENGINE_HADOOP},
    {"YXUIOHDP", 8, QOVTS_ENGINE_HADOOP}, {"SAPHANA", 7, QOVTS_ENGINE_SAPHANA},
    {"YXUIOHNA", 8, QOVTS_ENGINE_SAPHANA}, {"WOLK", 4, QOVTS_ENGINE_WOLK},
    {"YXUSPDS", 7, QOVTS_ENGINE_SPDS},    {"YXUHDAT", 7, QOVTS_ENGINE_HDAT},
    {"HDFS", 4, QOVTS_ENGINE_HDAT},       {"YXUIOLA", 7, QOVTS_ENGINE_LASR},
};

int32_t classify(char* engine) {
    for (const EngineRow& r : kEngines) {
        if (std::memcmp(engine, r.name, static_cast<size_t>(r.compared)) != 0) continue;
        if (r.name[0] == 'H' && r.name[1] == 'D') std::memcpy(engine, "YXUHDAT ", 8);
        return r.code;
    }
    return QOVTS_ENGINE_OTHER;
}

bool isSeparator(QOVChar c) { return c == L';' || c == L',' || c == L'(' || c == L' ' || c == L'\t'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/* Whether the option text holds word (upper case) followed by 'Y', ignoring case. */
bool optionSaysYes(const char* text, int32_t len, const char* word) {
    if (text == nullptr || len <= 0) return false;
    int32_t w = static_cast<int32_t>(std::strlen(word));
    for (int32_t i = 0; i + w < len; ++i) {
        int32_t k = 0;
        while (k < w && upperAscii(text[i + k]) == word[k]) ++k;
        if (k == w && upperAscii(text[i + w]) == 'Y') return true;
    }
    return false;
}

void release(QOVPool* pool, QOVChar** field) {
    if (*field != nullptr) pool->free(pool, *field);
    *field = nullptr;
}

/* Narrow text (n bytes) in wide characters from pool into *field; false on failure. */
template <typename L>
bool storeWide(QOVPool* pool, const char* src, int32_t n, QOVChar** field, L* len) {
    release(pool, field);
    *len = 0;
    if (n <= 0) return true;
    QOVDefaultLocale* dl = Exported_QOVHandle != nullptr ? Exported_QOVHandle->defaultLocale : nullptr;
    QOVTranscoder* t = dl != nullptr ? dl->sessToKernel : nullptr;
    if (t != nullptr) {
        QOVChar* buf = nullptr;
        int32_t cap = 0;
        int32_t got = qovtwvToQOVChar(t, pool, src, n, &buf, &cap);
        if (got <= 0 || buf == nullptr) {
            if (buf != nullptr) pool->free(pool, buf);
            return false;
        }
        *field = buf;
        *len = static_cast<L>(got);
        return true;
    }
    /* No session transcoder: the bytes as Latin-1 characters. */
    auto* buf = static_cast<QOVChar*>(pool->alloc(pool, static_cast<uint64_t>(n) * sizeof(QOVChar), 0));
    if (buf == nullptr) return false;
    for (int32_t i = 0; i < n; ++i) buf[i] = static_cast<QOVChar>(static_cast<unsigned char>(src[i]));
    *field = buf;
    *len = static_cast<L>(n);
    return true;
}

/* Wide copy of n characters into *field from pool. */
bool storeCopy(QOVPool* pool, const QOVChar* src, int64_t n, QOVChar** field, int16_t* len) {
    release(pool, field);
    *len = 0;
    if (n <= 0) return true;
    auto* buf = static_cast<QOVChar*>(pool->alloc(pool, static_cast<uint64_t>(n) * sizeof(QOVChar), 0));
    if (buf == nullptr) return false;
    std::memcpy(buf, src, static_cast<size_t>(n) * sizeof(QOVChar));
    *field = buf;
    *len = static_cast<int16_t>(n);
    return true;
}

/* One key of the connection text into a value field; the field stays as it was when absent. */
void findInto(const QOVChar* text, int64_t len, const QOVChar* key, const QOVChar** value,
              int16_t* valueLen) {
    QOVTSKeySearch ks{text, static_cast<int32_t>(len), nullptr, 0};
    if (FindKeyEqualsAttribute(&ks, key) != 0) return;
    *value = ks.value;
    *valueLen = static_cast<int16_t>(ks.valueLen > INT16_MAX ? INT16_MAX : ks.valueLen);
}

/* The session encoding number: the integer setting, else the language service's; -1: none. */
int32_t sessionEncoding(QOVHandle* h, QOVLangService* ls) {
    static const QOVChar kName[] = L"QOVNLS.QEL_SESSION_CEI";
    if (h != nullptr && h->qovNameValueGet != nullptr) {
        int64_t v = 0;
        int64_t size = sizeof v;
        if (h->qovNameValueGet(h, kName, 22, QOV_NV_INT64, &v, &size) == QOV_OK && v >= 0 &&
            v <= INT32_MAX)
            return static_cast<int32_t>(v);
    }
    if (ls != nullptr && ls->sessionEncoding != nullptr) return ls->sessionEncoding(ls);
    if (ls != nullptr && ls->defaultEncoding != nullptr) return ls->defaultEncoding(ls);
    return -1;
}

/*
** The encoding part (step 9): the session's client record and encoding
** name in 80-byte buffers from the record's pool, the encoding number and
** the multi-byte byte. 1 when filled, 0 on any failure.
*/
int32_t fillEncoding(QOVTSConnectInfo* info) {
    QOVPool* pool = info->pool;
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;

    QovsClientRecord client{};
    if (wztxgcli(&client) != 0) return 0;
    release(pool, &info->clientText);
    info->clientText = static_cast<QOVChar*>(pool->alloc(pool, 80, QOV_ALLOC_ZERO));
    if (info->clientText == nullptr) return 0;
    int32_t cn = client.textLen < 0 ? 0 : client.textLen > 20 ? 20 : client.textLen;
    std::memcpy(info->clientText, client.text, static_cast<size_t>(cn) * sizeof(QOVChar));
    info->clientTextLen = cn;

    int32_t enc = sessionEncoding(h, ls);
    if (enc < 0) return 0;
    char name[QOVS_ENCODING_NAME_MAX];
    int64_t nameLen = 0;
    if (wztxcnm(enc, name, sizeof name, &nameLen) != 0) return 0;
    release(pool, &info->encodingName);
    info->encodingName = static_cast<QOVChar*>(pool->alloc(pool, 80, QOV_ALLOC_ZERO));
    if (info->encodingName == nullptr) return 0;
    for (int64_t i = 0; i < nameLen; ++i)
        info->encodingName[i] = static_cast<QOVChar>(static_cast<unsigned char>(name[i]));
    info->encodingNameLen = static_cast<int32_t>(nameLen);
    info->clientCode = client.code;
    info->encoding = enc;

    QOVEncodingInfo ei{};
    if (ls == nullptr || ls->encodingInfo == nullptr || ls->encodingInfo(ls, enc, &ei) != QOV_OK) return 0;
    info->multiByte = (ei.maxBytesPerChar > 1 || info->clientCode == 92) ? 1 : 0;
    info->complete = 1;
    return 1;
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------ Key search */

int32_t FindKeyEqualsAttribute(QOVTSKeySearch* ks, const QOVChar* key) {
    if (ks == nullptr || ks->text == nullptr || key == nullptr || key[0] == 0) return 1;
    if (ks->textLen <= 0) {
        int64_t n = 0;
        while (ks->text[n] != 0 && n < INT32_MAX) ++n;
        ks->textLen = static_cast<int32_t>(n);
    }
    const QOVChar* t = ks->text;
    const int64_t n = ks->textLen;
    int64_t klen = 0;
    while (key[klen] != 0) ++klen;
    for (int64_t from = 0; from + klen <= n;) {
        int64_t at = qovzsndx(t + from, n - from, key, klen);
        if (at < 0) return 1;
        int64_t p = from + at;
        from = p + 1;
        if (p > 0 && !isSeparator(t[p - 1])) continue;   /* inside a longer key: XUID is not UID */
        int64_t q = p + klen;
        while (q < n && (t[q] == L' ' || t[q] == L'\t')) ++q;
        if (q >= n || t[q] != L'=') continue;
        ++q;
        while (q < n && (t[q] == L' ' || t[q] == L'\t')) ++q;
        int64_t end = q;
        while (end < n && t[end] != L';') ++end;
        int64_t len = qovzstrp(t + q, end - q);
        if (end == n && len > 0 && t[q + len - 1] == L')') len = qovzstrp(t + q, len - 1);
        ks->value = t + q;
        ks->valueLen = static_cast<int32_t>(len);
        return 0;
    }
    return 1;
}

/* ---------------------------------------------------------- The record */

int32_t GetTheQOVTSConnectInfo(XoTable* t, QOVTSConnectInfo* info) {
    if (info == nullptr || info->pool == nullptr) return 0;
    info->conn = nullptr;
    info->connLen = 0;
    info->engineCode = QOVTS_ENGINE_OTHER;
    info->engineFlag = 0;
    if (t == nullptr) {
        xpslog("  Please provide a dataPtr");
        return 0;
    }
    QOVPool* pool = info->pool;
    char libref[8];
    if (xoinfo(t, XO_INFO_LIBREF, libref) != XO_OK) return 0;
    if (!storeWide(pool, libref, qovtwvStrip(libref, 8), &info->libref, &info->librefLen)) return 0;
    struct {
        int16_t len;
        char name[32];
    } member{};
    if (xoinfo(t, XO_INFO_MEMBER, &member) != XO_OK) return 0;
    if (member.len <= 0) return 1;
    if (!storeWide(pool, member.name, member.len > 32 ? 32 : member.len, &info->member, &info->memberLen))
        return 0;
    if (xoinfo(t, XO_INFO_FLAGS, &info->openFlags) != XO_OK) return 0;

    XoLibInfo lib{};
    std::memcpy(lib.libref, libref, 8);
    if (xhlinf2(&lib) != XO_OK) {
        xpslog(" Failed to get the library info");
        return 0;
    }
    return qovtsFillFromLibrary(t, &lib, info);
}

int32_t qovtsFillFromLibrary(XoTable* t, const XoLibInfo* lib, QOVTSConnectInfo* info) {
    if (lib == nullptr || info == nullptr || info->pool == nullptr) return 0;
    QOVPool* pool = info->pool;
    std::memcpy(info->engineName, lib->engine, 8);
    const int32_t code = classify(info->engineName);
    info->engineCode = code;
    info->engineFlag = (code == QOVTS_ENGINE_TERADATA || code == QOVTS_ENGINE_ORACLE ||
                        code == QOVTS_ENGINE_HADOOP || code == QOVTS_ENGINE_SAPHANA ||
                        code == QOVTS_ENGINE_WOLK) ? 1 : 0;
    if (code == QOVTS_ENGINE_SPDS || code == QOVTS_ENGINE_HDAT || code == QOVTS_ENGINE_LASR ||
        code == QOVTS_ENGINE_OTHER)
        return fillEncoding(info);

    if (lib->conn == nullptr || lib->connLen <= 0) return 0;
    info->conn = lib->conn;
    info->connLen = lib->connLen;

    if (code == QOVTS_ENGINE_GREENPLM || code == QOVTS_ENGINE_ORACLE) {
        if (optionSaysYes(lib->options, lib->optionsLen, "PRESERVE_TAB_NAMES=")) info->openFlags += QOVTS_PRESERVE_TAB;
        if (optionSaysYes(lib->options, lib->optionsLen, "PRESERVE_COL_NAMES=")) info->openFlags += QOVTS_PRESERVE_COL;
    }

    const QOVChar* c = info->conn;
    const int64_t n = info->connLen;
    const bool hadoop = code == QOVTS_ENGINE_HADOOP;
    if (hadoop) findInto(c, n, L"DB", &info->server, &info->serverLen);
    findInto(c, n, L"DATABASE", &info->database, &info->databaseLen);
    findInto(c, n, L"UID", &info->user, &info->userLen);
    findInto(c, n, L"PORT", &info->port, &info->portLen);
    const QOVChar* serverKey = code == QOVTS_ENGINE_GREENPLM ? L"HOST"
                               : code == QOVTS_ENGINE_ORACLE ? L"PATH" : L"SERVER";
    findInto(c, n, serverKey, &info->server, &info->serverLen);
    findInto(c, n, L"PWD", &info->password, &info->passwordLen);
    findInto(c, n, L"DRIVER", &info->driver, &info->driverLen);
    if (info->database == nullptr) {
        info->database = info->user;
        info->databaseLen = info->userLen;
    }

    if (hadoop || code == QOVTS_ENGINE_WOLK) {
        if (!storeWide(pool, lib->path, lib->pathLen, &info->path, &info->pathLen)) return 0;
    } else {
        const char* text = nullptr;
        int32_t len = 0;
        zsqloptpEngine(t, lib->engine, 1003, nullptr, &text, &len, "");
        if (text != nullptr && len > 0) {
            int16_t l16 = 0;
            if (storeWide(pool, text, len > INT16_MAX ? INT16_MAX : len, &info->opt1003, &l16))
                info->opt1003Len = l16;
        }
    }

    if (code == QOVTS_ENGINE_SAPHANA) {
        if (info->database != nullptr && info->databaseLen > 0 && info->opt1003Len == 0)
            storeCopy(pool, info->database, info->databaseLen, &info->opt1003, &info->opt1003Len);
        XoOption* e = nullptr;
        if (zsqloptionEngine(t, lib->engine, ZSQLOPT_DSO | ZSQLOPT_INTEGER | 20, &e) != ZSQLOPT_NONE &&
            e != nullptr && e->value != nullptr)
            info->option20 = *static_cast<const int32_t*>(e->value);
        else if (zsqloptionEngine(t, lib->engine, ZSQLOPT_LIB | ZSQLOPT_INTEGER | 18, &e) != ZSQLOPT_NONE &&
                 e != nullptr && e->value != nullptr)
            info->option20 = *static_cast<const int32_t*>(e->value);
        else
            info->option20 = 1024;
        info->engineOption48 = 0;
        if (zsqloptionEngine(t, lib->engine, ZSQLOPT_LIB | ZSQLOPT_ENGINE | ZSQLOPT_TEXT | 48, &e) != ZSQLOPT_NONE &&
            e != nullptr && e->value != nullptr) {
            const auto* tv = static_cast<const ZsqlTextValue*>(e->value);
            if (tv->length > 0 && tv->text != nullptr && (tv->text[0] == 'Y' || tv->text[0] == 'y'))
                info->engineOption48 = 1;
        }
    }
    info->databaseDiffers =
        (info->databaseLen == info->opt1003Len &&
         (info->databaseLen == 0 ||
          std::memcmp(info->database, info->opt1003, static_cast<size_t>(info->databaseLen) * sizeof(QOVChar)) == 0))
            ? 0 : 1;
    return fillEncoding(info);
}

/* ------------------------------------------------------- Connection text */

QOVChar* zmkcstr(XoTable* t, QOVPool* pool) {
    if (t == nullptr || pool == nullptr) {
        xpslog("  Please provide a dataPtr and a QOVPool");
        return nullptr;
    }
    XoLibInfo lib{};
    if (xoinfo(t, XO_INFO_LIBREF, lib.libref) != XO_OK || xhlinf2(&lib) != XO_OK) {
        xpslog(" Failed to get the library info");
        return nullptr;
    }
    if (lib.conn == nullptr || lib.connLen <= 0) return nullptr;
    auto* out = static_cast<QOVChar*>(
        pool->alloc(pool, (static_cast<uint64_t>(lib.connLen) + 1) * sizeof(QOVChar), QOV_ALLOC_ZERO));
    if (out == nullptr) return nullptr;
    std::memcpy(out, lib.conn, static_cast<size_t>(lib.connLen) * sizeof(QOVChar));
    out[lib.connLen] = 0;
    return out;
}

}  // extern "C"
