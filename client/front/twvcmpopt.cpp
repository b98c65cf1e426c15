/*
** Method-compiler options of a grid run: the option text the grid's
** compiler takes (the host's CMPOPT list, the lockdown words in grid mode,
** the PROTOLIBS library list) and the splitter of an option value into its
** arguments. The options block of the grid client writes it after the cube
** date-time.
*/
#include "client/front/twvcmpopt.h"

#include <cstring>
#include <cwchar>

#include "client/front/morvane.h"
#include "client/grid/twvgridcli.h"
#include "qov/sup.h"
#include "qovcmp.h"

namespace {

// Builds one parenthesised option text in a fixed order: the CMPOPT list without its closing
// parenthesis, the lockdown words in grid mode, the PROTOLIBS part, then the parenthesis again.
// protolibsPart has getArgs split the library value and quotes the pieces anew. With a channel
// present, each way out of writeCmpOptions writes the count word, 0 on failure, so the reader of
// the stream finds one in its place. A library list that is refused is only logged and left out,
// while an option that cannot be read ends the call with its status.
constexpr uint32_t kProtolibsFlags = 0x301u;
constexpr int32_t kAllowKind = 3;

void writeInt(RGRDStr* state, int32_t v) {
    QovGridChannel* ch = state->gridChannel;
    if (ch != nullptr) ch->write(ch, &v, 4);
}

/* The keyword form of an argument (upper case into kw), when it is one of the three. */
bool keyword(const char* arg, char* kw) {
    const size_t n = std::strlen(arg);
    // The longest keyword, YXU_PATHS, has nine characters. The limit also keeps the copy and its
    // NUL inside the caller's 16 bytes.
    if (n > 9) return false;
    qovcmp_upcase(arg, kw, static_cast<int32_t>(n));
    kw[n] = '\0';
    return std::strcmp(kw, "NONE") == 0 || std::strcmp(kw, "OS_PATHS") == 0 || std::strcmp(kw, "YXU_PATHS") == 0;
}

/*
** The PROTOLIBS part into part (room bytes) from the option's value; its
** length, or -1 when the value cannot be taken safely (printed with
** 0x80150EAD): a value longer than the working copy, or arguments whose
** every quote character occurs inside one of them.
*/
int32_t protolibsPart(char* value, int32_t valueLen, uint32_t kindWord, char* part, int32_t room) {
    // The option kind sits in the top byte of the word. The length limit matters because getArgs
    // cuts its working copy at 4095 bytes, which would lose the end of the list without a sign.
    const uint32_t code = kindWord >> 24;
    if ((code != QOVS_OPTKIND_TEXT && code != QOVS_OPTKIND_LIST) || valueLen >= TWV_CMP_WORK_BYTES) {
        xprrlog(TWV_S_PROTOLIBS_KIND);
        return -1;
    }
    // 32 buffers of 1024 bytes are 32 KB, kept off the stack and separate for each thread. Texts
    // of earlier calls remain in them, so only the first count entries may be read.
    static thread_local char bufs[TWV_CMP_MAX_ARGS][TWV_CMP_ARG_BYTES];
    TwvArg args[TWV_CMP_MAX_ARGS];
    for (int32_t i = 0; i < TWV_CMP_MAX_ARGS; ++i) args[i] = {bufs[i], TWV_CMP_ARG_BYTES};
    int32_t count = 0;
    getArgs(value, valueLen, TWV_CMP_MAX_ARGS, &count, args);
    bool single = false, dbl = false, ctl = false;
    for (int32_t i = 0; i < count; ++i) {
        single = single || std::strchr(bufs[i], '\'') != nullptr;
        dbl = dbl || std::strchr(bufs[i], '"') != nullptr;
        ctl = ctl || std::strchr(bufs[i], '\x01') != nullptr;
    }
    // One quote character serves all arguments, so it must occur in none of them. With a"b and c'd
    // both ordinary quotes are taken and \x01 is used; with only it's the double quote is enough.
    const char quote = !single ? '\'' : !dbl ? '"' : '\x01';
    if (quote == '\x01' && ctl) {
        xprrlog(TWV_S_PROTOLIBS_KIND);
        return -1;
    }
    int32_t at = 0;
    // Past the room nothing is copied but the length still grows, so the caller's array must be
    // large enough for the longest part.
    auto put = [&](const char* t, int32_t n) {
        if (at + n <= room) std::memcpy(part + at, t, static_cast<size_t>(n));
        at += n;
    };
    put(" PROTOLIBS=(", 12);
    // The two letters are opposites, as the kind test above admits only these two kinds: a text
    // value gives "T:F", a list gives "F:T".
    put(code == QOVS_OPTKIND_TEXT ? "T" : "F", 1);
    put(code == QOVS_OPTKIND_LIST ? ":T" : ":F", 2);
    for (int32_t i = 0; i < count; ++i) {
        char kw[16];
        put(":", 1);
        if (keyword(bufs[i], kw)) {
            put(kw, static_cast<int32_t>(std::strlen(kw)));
        } else {
            put(&quote, 1);
            put(bufs[i], static_cast<int32_t>(std::strlen(bufs[i])));
            put(&quote, 1);
        }
    }
    put(")", 1);
    return at;
}

/* "[NO]LOCKDOWN [NO]PYTHON [NO]PYTHON_EMBED" after a blank, by the lockdown service's answers. */
void lockdownPart(char* out, int32_t* len) {
    QovsLockdown* l = qovsLockdown();
    // Without a service, or without its inForce entry, lockdown counts as not in force and PYTHON
    // stays allowed.
    const bool inForce = l != nullptr && l->inForce != nullptr && l->inForce(l) != 0;
    bool python = true;
    if (inForce) {
        int32_t n = 0;
        const QOVChar* text = nullptr;
        int64_t textLen = 0;
        // Under lockdown the default turns round: a missing entry, a failed call, a count of 0 or
        // a refused feature each give NOPYTHON.
        python = l->allowList != nullptr && l->allowList(l, kAllowKind, &n, &text, &textLen) == QOV_OK && n > 0 &&
                 l->checkFeature != nullptr && l->checkFeature(l, "PYTHON", 6) == 0;
        // An empty text with a positive count leaves PYTHON allowed. Otherwise the word must stand
        // between blanks: " JAVA PYTHON " matches, " JAVA PYTHONX " does not.
        if (python && textLen > 0) {
            python = false;
            static const QOVChar kWord[] = L" PYTHON ";
            const int64_t w = 8;
            for (int64_t i = 0; i + w <= textLen && !python; ++i)
                python = std::wmemcmp(text + i, kWord, static_cast<size_t>(w)) == 0;
        }
    }
    // Asked whether or not lockdown is in force, so "NOLOCKDOWN PYTHON NOPYTHON_EMBED" is a
    // possible answer. Without a service or a check function it is allowed.
    const bool embed = !(l != nullptr && l->checkFeature != nullptr && l->checkFeature(l, "PYTHON_EMBED", 12) != 0);
    int32_t at = 0;
    // Copies without a bound or a NUL. The longest answer is 12 + 9 + 14 = 35 bytes, which fits
    // the caller's 64; longer words would need that array checked again.
    auto put = [&](const char* t) {
        const size_t n = std::strlen(t);
        std::memcpy(out + at, t, n);
        at += static_cast<int32_t>(n);
    };
    put(inForce ? " LOCKDOWN " : " NOLOCKDOWN ");
    put(python ? "PYTHON " : "NOPYTHON ");
    put(embed ? "PYTHON_EMBED" : "NOPYTHON_EMBED");
    *len = at;
}

}  // namespace

int32_t getArgs(char* value, int32_t length, int32_t max, int32_t* count, TwvArg* args) {
    *count = 0;
    // Stores into the slot numbered *count and advances only on success. A slot without a buffer
    // or room therefore blocks all later arguments too, as the count never moves past it.
    auto keep = [&](const char* t, int32_t n) {
        TwvArg& a = args[*count];
        if (a.buf == nullptr || a.len < 1) return;
        if (n > a.len - 1) n = a.len - 1;
        if (n > 0) std::memcpy(a.buf, t, static_cast<size_t>(n));
        a.buf[n] = '\0';
        ++*count;
    };
    if (max < 1) return 0;
    // An empty value yields one empty argument, not none, which is why an empty PROTOLIBS comes
    // out as (T:F:'').
    if (value == nullptr || length <= 0) {
        keep("", 0);
        return 0;
    }
    if (value[0] != '(' && value[0] != '\'' && value[0] != '"') {
        keep(value, length);
        return 0;
    }
    wzstrnc(value, length, ' ', ',');
    char work[TWV_CMP_WORK_BYTES];
    int32_t n = length < TWV_CMP_WORK_BYTES ? length : TWV_CMP_WORK_BYTES - 1;
    std::memcpy(work, value, static_cast<size_t>(n));
    const char* from = work;
    if (work[0] == '(') {
        // Steps over the opening parenthesis and leaves off the last character as the closing one:
        // the 5 bytes of "(a b)" leave 3, a lone "(" leaves 0.
        from = work + 1;
        n = n >= 2 ? n - 2 : 0;
    }
    const char* cursor = from;
    const char* end = from + n;
    for (;;) {
        const char* tok = nullptr;
        int32_t tokLen = 0;
        const int32_t kind = wyrgttk(&cursor, end, &tok, &tokLen);
        if (kind == QOVS_TOKEN_END) break;
        // Once max arguments are kept, the loop still reads on to the end token but stores
        // nothing: of 40 names with max 32 the first 32 remain.
        if (kind != QOVS_TOKEN_WORD || (tokLen == 1 && tok[0] == ',') || *count >= max) continue;
        if (tok[0] == '\'' || tok[0] == '"') {
            char unq[TWV_CMP_WORK_BYTES];
            // The token lies inside work, so it fits a buffer of the same size. A failed unquoting
            // also discards the arguments kept before it, by setting the count back to 0.
            std::memcpy(unq, tok, static_cast<size_t>(tokLen));
            const int32_t u = wzstrpq(unq, tokLen);
            if (u < 0) {
                *count = 0;
                return 0;
            }
            keep(unq, u);
        } else {
            keep(tok, tokLen);
        }
    }
    return 0;
}

int32_t writeCmpOptions(RGRDStr* state) {
    const char* cmp = nullptr;
    int64_t cmpLen = 0;
    QovStatus st = xoptcgt("CMPOPT", 6, &cmp, &cmpLen);
    if (st != QOV_OK) {
        writeInt(state, 0);
        return static_cast<int32_t>(st);
    }
    /* the list without its closing parenthesis; an empty or unclosed value counts as "()" */
    const bool closed = cmp != nullptr && cmpLen >= 2 && cmp[cmpLen - 1] == ')';
    const char* list = closed ? cmp : "(";
    const int64_t listLen = closed ? cmpLen - 1 : 1;

    char value[TWV_CMP_WORK_BYTES + 1];
    int64_t valueLen = 0;
    uint32_t kindWord = 0;
    st = xyrcgefk("PROTOLIBS", 9, kProtolibsFlags, value, TWV_CMP_WORK_BYTES, &valueLen, &kindWord);
    // Large enough for the longest part: 16 bytes of frame plus 32 times 1026 (colon, two quotes,
    // 1023 characters) are 32848, against 32896 here. It has to grow with either constant.
    char part[TWV_CMP_MAX_ARGS * (TWV_CMP_ARG_BYTES + 3) + 32];
    int32_t partLen = -1;
    // A value longer than the buffer is handled like a refused list: partLen stays -1 and the
    // other options still go out.
    if (st == QOV_S_TOOSMALL) {
        xprrlog(TWV_S_PROTOLIBS_KIND);
    } else if (st != QOV_OK) {
        xprrlog(st);
        writeInt(state, 0);
        return static_cast<int32_t>(st);
    } else {
        partLen = protolibsPart(value, static_cast<int32_t>(valueLen), kindWord, part, sizeof part);
    }

    char lock[64];
    int32_t lockLen = 0;
    if (ActuallyUsingGrid(state)) lockdownPart(lock, &lockLen);

    // The 1 is for the closing parenthesis; there is no NUL, as the text travels by its count.
    // "(A" with NONE as library list gives 2 + 0 + 21 + 1 = 24.
    const int64_t total = listLen + lockLen + (partLen > 0 ? partLen : 0) + 1;
    QOVPool* pool = state->procPool;
    char* text = pool != nullptr ? static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(total), 0)) : nullptr;
    if (text == nullptr) {
        writeInt(state, 0);
        return TWV_RC_RESOURCE;
    }
    int64_t at = 0;
    std::memcpy(text, list, static_cast<size_t>(listLen));
    at += listLen;
    std::memcpy(text + at, lock, static_cast<size_t>(lockLen));
    at += lockLen;
    if (partLen > 0) {
        std::memcpy(text + at, part, static_cast<size_t>(partLen));
        at += partLen;
    }
    text[at++] = ')';
    writeInt(state, static_cast<int32_t>(at));
    if (state->gridChannel != nullptr) state->gridChannel->write(state->gridChannel, text, at);
    pool->free(pool, text);
    return 0;
}
