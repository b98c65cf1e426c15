/*
** The supervisor routines of the client record and encodings: the client
** record the session keeps, the names of encodings and the split of format
** texts into name, width and decimals. Called by name by procedure libraries
** and the session set-up.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

#include "qov/fmod.h"
#include "qov/tables.h"
#include "supervisor_internal.h"

using namespace qovs;

/* ============================================ Session encoding and formats */

extern "C" QovStatus qovs_session_set_client(QovsSession* session, int32_t code, const QOVChar* text, int64_t len) {
    Session* s = reinterpret_cast<Session*>(session);
    if (s == nullptr || len < 0 || len > QOVS_CLIENT_TEXT_MAX || (text == nullptr && len > 0)) return QOV_S_BADARG;
    QovsClientRecord rec{};
    rec.code = code;
    rec.textLen = static_cast<int32_t>(len);
    if (len > 0) std::memcpy(rec.text, text, static_cast<size_t>(len) * sizeof(QOVChar));
    s->client = rec;
    return QOV_OK;
}

extern "C" QovStatus wztxgcli(QovsClientRecord* out) {
    if (out == nullptr) return QOV_S_BADARG;
    Session* s = current();
    *out = s != nullptr ? s->client : QovsClientRecord{};
    return QOV_OK;
}

namespace {

/* The session's encoding number: the integer setting, else the language service's; -1: none. */
int32_t sessionEncoding(QOVHandle* h, QOVLangService* ls) {
    static const QOVChar kName[] = L"QOVNLS.QEL_SESSION_CEI";
    int64_t v = 0;
    int64_t size = sizeof v;
    if (h->qovNameValueGet != nullptr &&
        h->qovNameValueGet(h, kName, static_cast<int64_t>(std::wcslen(kName)), QOV_NV_INT64, &v, &size) == QOV_OK &&
        v >= 0 && v <= INT32_MAX)
        return static_cast<int32_t>(v);
    if (ls->sessionEncoding != nullptr) return ls->sessionEncoding(ls);
    return ls->defaultEncoding != nullptr ? ls->defaultEncoding(ls) : -1;
}

bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return isDigitChar(c) || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/* Value of the digits text[from, to); -1 when empty, -2 when above 32767. */
int32_t digitsOf(const char* text, int64_t from, int64_t to) {
    if (from >= to) return -1;
    int32_t v = 0;
    for (int64_t i = from; i < to; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 32767) return -2;
    }
    return v;
}

}  // namespace

extern "C" QovStatus wztxcnm(int32_t encoding, char* name, int64_t cap, int64_t* nameLen) {
    if (nameLen == nullptr || cap < 0 || (name == nullptr && cap > 0)) return QOV_S_BADARG;
    Session* s = current();
    QOVHandle* h = s != nullptr ? s->h : nullptr;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    if (ls == nullptr || ls->encodingInfo == nullptr) return QOV_S_NOLANG;
    int32_t enc = encoding == QOVS_ENC_SESSION ? sessionEncoding(h, ls) : encoding;
    QOVEncodingInfo ei{};
    if (enc < 0 || ls->encodingInfo(ls, enc, &ei) != QOV_OK || ei.name == nullptr) return QOV_S_BADARG;
    size_t n = std::strlen(ei.name);
    /* Kernel text has no session name; its descriptive name is longer than any session one. */
    if (n == 0 || n > static_cast<size_t>(QOVS_ENCODING_NAME_MAX)) return QOV_S_BADARG;
    *nameLen = static_cast<int64_t>(n);
    if (static_cast<int64_t>(n) > cap) return QOV_S_TOOSMALL;
    std::memcpy(name, ei.name, n);
    return QOV_OK;
}

extern "C" QovStatus zspltfm(const char* text, int64_t textLen, char* name, int64_t nameCap, int32_t* width,
                             int32_t* decimals) {
    if (text == nullptr || textLen < -1 || width == nullptr || decimals == nullptr || nameCap < 0 ||
        (name == nullptr && nameCap > 0))
        return QOV_S_BADARG;
    int64_t end = textLen == -1 ? static_cast<int64_t>(std::strlen(text)) : textLen;
    int64_t begin = 0;
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;

    /* Decimals behind the last period, all digits. */
    int64_t dot = -1;
    for (int64_t i = end - 1; i >= begin; --i)
        if (text[i] == '.') {
            dot = i;
            break;
        }
    int64_t body = dot < 0 ? end : dot;
    int32_t dec = -1;
    if (dot >= 0) {
        for (int64_t i = dot + 1; i < end; ++i)
            if (!isDigitChar(text[i])) return QOVS_S_BADNAME;
        dec = digitsOf(text, dot + 1, end);
        if (dec == -2) return QOVS_S_BADVALUE;
    }

    /* The name: an optional '$', then name characters; its trailing digits are the width. */
    int64_t at = begin;
    if (at < body && text[at] == '$') ++at;
    for (int64_t i = at; i < body; ++i)
        if (!isNameChar(text[i])) return QOVS_S_BADNAME;
    int64_t w = body;
    while (w > at && isDigitChar(text[w - 1])) --w;
    int32_t wid = digitsOf(text, w, body);
    if (wid == -2) return QOVS_S_BADVALUE;
    int64_t len = w - begin;
    if (len > 32) return QOVS_S_BADNAME;
    if (len > nameCap) return QOV_S_TOOSMALL;

    if (nameCap > 0) {
        std::memset(name, ' ', static_cast<size_t>(nameCap));
        std::memcpy(name, text + begin, static_cast<size_t>(len));
    }
    *width = wid;
    *decimals = dec;
    return QOV_OK;
}
