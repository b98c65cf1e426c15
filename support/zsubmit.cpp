/*
** Code submission to the host (zsubini, zsubmitz, zsubend and the
** submission log): generated host code is broken into lines of at most 256
** characters, echoed with its secrets masked, given its values and run in
** the context's own run environment. Used by the client procedure.
*/
#include "zsubmit.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "qov/sup.h"
#include "qovcmp.h"
#include "qovext.h"

namespace {

constexpr uint32_t kContextFlags = 0x2004;   /* task-memory flags of the context */
constexpr int32_t kPathChars = 1024;         /* wide buffer of the log path's parts */

bool keyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/* A key names a password when it contains PW (PWD, PASSWORD, AUTHPW, ...) or PASS. */
bool secretKey(const char* k, int32_t n) {
    std::string u;
    for (int32_t i = 0; i < n; ++i) u += upper(k[i]);
    return u.find("PW") != std::string::npos || u.find("PASS") != std::string::npos;
}

/* Length of the text: -1 means NUL-terminated; trailing blanks never count. */
int32_t textLength(const char* text, int32_t len) {
    if (text == nullptr) return 0;
    if (len < 0) len = wzstlen(text);
    return wzstrip(text, len);
}

/*
** Breaks lines in place so that no line holds more than ZSUB_LINE_MAX
** characters: a character that would make the current line longer
** replaces the last blank of that line by a newline. Returns false when a
** line that is too long has no blank to break at.
*/
bool breakLines(char* text, int32_t len) {
    int32_t lineStart = 0;
    int32_t lastBlank = -1;   /* last blank of the current line */
    for (int32_t i = 0; i < len; ++i) {
        if (text[i] == '\n') {
            lineStart = i + 1;
            lastBlank = -1;
            continue;
        }
        if (text[i] == ' ') lastBlank = i;
        if (i - lineStart >= ZSUB_LINE_MAX) {
            if (lastBlank < lineStart) return false;
            text[lastBlank] = '\n';
            lineStart = lastBlank + 1;
            lastBlank = -1;
        }
    }
    return true;
}

std::string masked(const char* text, int32_t len) {
    std::string out(static_cast<size_t>(len) + 64, '\0');
    for (;;) {
        int32_t n = zsubMaskSecrets(text, len, out.data(), static_cast<int32_t>(out.size()));
        if (n < static_cast<int32_t>(out.size()) - 1) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        out.resize(out.size() * 2);
    }
}

/* Narrow text to wide characters behind out[*at] (session encoding, else byte by byte). */
bool appendWide(const char* text, int32_t len, QOVChar* out, int32_t* at) {
    if (len < 0) return false;
    if (*at + len >= kPathChars) return false;
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    if (ls != nullptr && ls->toKernelCreate != nullptr && ls->sessionEncoding != nullptr) {
        QOVTranscoder* t = ls->toKernelCreate(ls, ls->sessionEncoding(ls), 0, 0);
        if (t != nullptr) {
            int64_t got = 0;
            QovStatus st = t->convert(t, text, len, out + *at,
                                      static_cast<int64_t>(kPathChars - 1 - *at) *
                                          static_cast<int64_t>(sizeof(QOVChar)),
                                      &got, 0);
            t->destroy(t);
            if (st != 0) return false;
            *at += static_cast<int32_t>(got / static_cast<int64_t>(sizeof(QOVChar)));
            out[*at] = 0;
            return true;
        }
    }
    for (int32_t i = 0; i < len; ++i) out[(*at)++] = static_cast<unsigned char>(text[i]);
    out[*at] = 0;
    return true;
}

/* Sets the values of the records in the run environment (step 5 of zsubmitz). */
void setValues(ZSubContext* ctx, int32_t n, const ZSubValue* values) {
    static const char* const kOptions[] = {"LINESIZE", "PAGESIZE"};
    for (const char* opt : kOptions) {
        int64_t v = 0;
        if (xoptigt(opt, -1, &v) == 0) xyrnset(ctx->runEnv, opt, 8, static_cast<double>(v), 0);
    }
    for (int32_t i = 0; i < n; ++i) {
        const ZSubValue& r = values[i];
        int32_t nl = textLength(r.name, -1);
        QovStatus st;
        switch (r.kind) {
        case ZSUB_KIND_NUMFLAG4:
        case ZSUB_KIND_NUMERIC:
            st = nl > 0 ? xyrnset(ctx->runEnv, r.name, nl, static_cast<double>(r.value.number),
                                  r.kind == ZSUB_KIND_NUMFLAG4 ? 4 : 0)
                        : QOV_S_BADARG;
            break;
        case ZSUB_KIND_CHAR:
            st = nl > 0 ? xyrcset(ctx->runEnv, r.name, nl, r.value.text != nullptr ? r.value.text : "",
                                  textLength(r.value.text, -1), 1)
                        : QOV_S_BADARG;
            break;
        default:
            xpmlog(ZSUB_GROUP, ZSUB_MSG_KIND, "%.*s", nl, r.name != nullptr ? r.name : "");
            continue;
        }
        if (st != 0) xpmlog(ZSUB_GROUP, ZSUB_MSG_SETVALUE, "%.*s", nl, r.name != nullptr ? r.name : "");
    }
}

}  // namespace

int32_t zsubMaskSecrets(const char* text, int32_t len, char* out, int32_t cap) {
    if (out == nullptr || cap <= 0) return 0;
    int32_t o = 0;
    auto put = [&](char c) {
        if (o < cap - 1) out[o++] = c;
    };
    int32_t i = 0;
    while (text != nullptr && i < len) {
        if (!keyChar(text[i]) || (i > 0 && keyChar(text[i - 1]))) {
            put(text[i++]);
            continue;
        }
        int32_t k = i;
        while (k < len && keyChar(text[k])) ++k;
        int32_t e = k;
        while (e < len && text[e] == ' ') ++e;
        if (e >= len || text[e] != '=' || !secretKey(text + i, k - i)) {
            for (; i < k; ++i) put(text[i]);
            continue;
        }
        for (; i <= e; ++i) put(text[i]);   /* the key, its blanks and "=" */
        while (i < len && text[i] == ' ') put(text[i++]);
        if (i < len && (text[i] == '\'' || text[i] == '"')) {
            char q = text[i++];
            while (i < len) {
                if (text[i] == q && (i + 1 >= len || text[i + 1] != q)) { ++i; break; }
                if (text[i] == q) ++i;
                ++i;
            }
        } else {
            while (i < len && text[i] != ' ' && text[i] != ';' && text[i] != ')' && text[i] != '\n') ++i;
        }
        for (const char* m = "********"; *m; ++m) put(*m);
    }
    out[o] = '\0';
    return o;
}

/*
** A new submission context for userValue, with its token stream and the
** language processor initialised on it; null after message 2700, 2706 or
** 2707 of group 167.
*/
ZSubContext* zsubini(int64_t userValue) {
    auto* ctx = static_cast<ZSubContext*>(xmtaloc(sizeof(ZSubContext), kContextFlags));
    if (ctx == nullptr) {
        xpmlog(ZSUB_GROUP, ZSUB_MSG_NOMEM, "%d %s", static_cast<int>(sizeof(ZSubContext)),
               "internal yxucode submission");
        return nullptr;
    }
    std::memset(ctx, 0, sizeof *ctx);
    ctx->userValue = userValue;
    if (xytrcrt(1, xytcur(), "CMPSUBM", 8, 1024, &ctx->runEnv) != 0 || ctx->runEnv == nullptr) {
        xpmlog(ZSUB_GROUP, ZSUB_MSG_STREAM, nullptr);
        xmtafre(ctx);
        return nullptr;
    }
    QovStatus st = xalinit(ctx->runEnv);
    if (st == QOVS_S_INITIALISED) {
        ctx->foundInitialised = 1;
    } else if (st != 0) {
        xpmlog(ZSUB_GROUP, ZSUB_MSG_INIT, nullptr);
        xytrdel(ctx->runEnv);
        xmtafre(ctx);
        return nullptr;
    }
    return ctx;
}

int64_t zsub_getUSERCON(const ZSubContext* ctx) { return ctx != nullptr ? ctx->userValue : 0; }

void* zsub_getREBID(const ZSubContext* ctx) { return ctx != nullptr ? ctx->runEnv : nullptr; }

/*
** Submits len bytes of text (-1: NUL-terminated, trailing blanks dropped),
** breaking its lines in place. echo: 0 none, -1 to the log, else to the
** output; the echo and the submission log show password values masked.
** With run set, nValues value records are set first and the text is run;
** without it the text is only loaded and set up. Returns 0, 1 when a line
** cannot be broken (message 2708), or the failing status after its message.
*/
int32_t zsubmitz(char* text, int32_t len, ZSubContext* ctx, int32_t run, int32_t nValues,
                 const ZSubValue* values, int32_t echo) {
    if (len == 0) return 0;
    if (text == nullptr || ctx == nullptr || len < -1) return static_cast<int32_t>(QOV_S_BADARG);
    if (len < 0) len = textLength(text, -1);
    if (len == 0) return 0;
    if (!breakLines(text, len)) {
        std::string m = masked(text, len);
        xpmlog(ZSUB_GROUP, ZSUB_MSG_LINE, "%d %.*s", len, static_cast<int>(m.size()), m.data());
        return 1;
    }
    if (echo != 0) {
        std::string m = masked(text, len);
        if (echo == -1) {
            xpslog("SUBMITTING: %.*s", static_cast<int>(m.size()), m.data());
        } else {
            xpsout("SUBMITTING: %.*s", static_cast<int>(m.size()), m.data());
        }
    }
    if (ctx->log != nullptr) {
        std::string m = masked(text, len);
        m += '\n';
        ctx->log->write(ctx->log, m.data(), static_cast<int64_t>(m.size()));
    }
    if (run != 0 && nValues > 0 && values != nullptr) setValues(ctx, nValues, values);

    QovStatus st = xalbufs(ctx->runEnv, text, len);
    if (st != 0) {
        xpmlog(ZSUB_GROUP, ZSUB_MSG_LOAD, "%x", st);
        return static_cast<int32_t>(st);
    }
    st = xalstup(ctx->runEnv);
    if (st != 0) {
        xpmlog(ZSUB_GROUP, ZSUB_MSG_SETUP, "%x", st);
        return static_cast<int32_t>(st);
    }
    if (run == 0) {
        ctx->state = ZSUB_STATE_SETUP;
        return 0;
    }
    void* previous = nullptr;
    st = vtrcset(1, ctx->runEnv, &previous);
    if (st != 0) {
        xpslog("%1zUnable to set the REB for Language Processor.");
        xpmlog(ZSUB_GROUP, ZSUB_MSG_RUN, "%x", st);
        ctx->state = ZSUB_STATE_RUN;
        return static_cast<int32_t>(st);
    }
    QovStatus ran = xalproc(ctx->runEnv);
    if (vtrcset(0, previous, nullptr) != 0) {
        xpslog("%1zUnable to restore the REB after submitting yxucode.");
    }
    ctx->state = ZSUB_STATE_RUN;
    if (ran != 0) {
        xpmlog(ZSUB_GROUP, ZSUB_MSG_RUN, "%x", ran);
        return static_cast<int32_t>(ran);
    }
    int32_t completion = 0;
    st = xalstat(ctx->runEnv, &completion);
    if (st != 0) {
        xpmlog(ZSUB_GROUP, ZSUB_MSG_RUN, "%x", st);
        return static_cast<int32_t>(st);
    }
    if (completion < 0) {
        xpmlog(ZSUB_GROUP, ZSUB_MSG_NEGATIVE, "%d", completion);
        xpmlog(ZSUB_GROUP, ZSUB_MSG_RUN, "%d", completion);
        return completion;
    }
    return 0;
}

/*
** Ends a context (null: nothing): ends the language processor unless it
** was initialised before the context, frees the file references of
** submitted code, deletes the token stream, closes the log and frees the
** context. Methods of the compiler cannot submit code, so no other user
** of the language processor needs to be asked.
*/
void zsubend(ZSubContext* ctx) {
    if (ctx == nullptr) return;
    if (ctx->runEnv != nullptr) {
        if (!ctx->foundInitialised) xalterm(ctx->runEnv);
        xfrdel(999);
        xytrdel(ctx->runEnv);
        ctx->runEnv = nullptr;
    }
    zsublogclose(ctx);
    if (ctx->ioe != nullptr && Exported_QOVHandle != nullptr) {
        Exported_QOVHandle->qovExtensionRelease(Exported_QOVHandle, &ctx->ioe->base);
    }
    xmtafre(ctx);
}

/*
** Opens the submission log dir/name.ext (each a narrow text with its
** length; -1: NUL-terminated), closing an open one first. Returns 0 when
** the log is open, 1 otherwise.
*/
int32_t zsublogopen(ZSubContext* ctx, const char* dir, int32_t dirLen, const char* name,
                    int32_t nameLen, const char* ext, int32_t extLen) {
    if (ctx == nullptr || name == nullptr) return 1;
    zsublogclose(ctx);
    QOVHandle* h = Exported_QOVHandle;
    if (ctx->ioe == nullptr) {
        if (h == nullptr || h->qovExtensionLoad == nullptr) return 1;
        ctx->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, nullptr, nullptr));
        if (ctx->ioe == nullptr) return 1;
    }
    if (dirLen < 0) dirLen = dir != nullptr ? wzstlen(dir) : 0;
    if (nameLen < 0) nameLen = wzstlen(name);
    if (extLen < 0) extLen = ext != nullptr ? wzstlen(ext) : 0;
    QOVChar dirW[kPathChars];
    QOVChar leaf[kPathChars];
    int32_t dn = 0;
    int32_t ln = 0;
    dirW[0] = 0;
    if (!appendWide(dir != nullptr ? dir : "", dirLen, dirW, &dn)) return 1;
    if (!appendWide(name, nameLen, leaf, &ln)) return 1;
    if (extLen > 0) {
        if (!appendWide(".", 1, leaf, &ln) || !appendWide(ext, extLen, leaf, &ln)) return 1;
    }
    QOVChar* path = nullptr;
    int64_t pathLen = 0;
    if (dn > 0) {
        if (ctx->ioe->compose(ctx->ioe, dirW, dn, leaf, ln, &path, &pathLen) != 0 || path == nullptr)
            return 1;
    }
    QovIoeOpenParams p{};
    ctx->ioe->defaultParams(ctx->ioe, &p);
    p.access = QOVIOE_ACC_WRITE;
    p.recordLength = 1024;
    QovIoeFile* f = nullptr;
    ctx->ioe->open(ctx->ioe, path != nullptr ? path : leaf, path != nullptr ? pathLen : ln,
                   L"ZSubmit open for write", &p, nullptr, &f);
    if (path != nullptr) ctx->ioe->freePath(ctx->ioe, path);
    ctx->log = f;
    return f != nullptr ? 0 : 1;
}

/* Closes the submission log: 0 when one was closed, 1 when none was open or closing failed. */
int32_t zsublogclose(ZSubContext* ctx) {
    if (ctx == nullptr || ctx->log == nullptr) return 1;
    QovIoeFile* f = ctx->log;
    ctx->log = nullptr;
    return f->close(f) == 0 ? 0 : 1;
}

/* The table's name inside the host's table record (128 bytes from its start). */
const char* zfname3(const void* table) {
    return table != nullptr ? static_cast<const char*>(table) + 128 : nullptr;
}
