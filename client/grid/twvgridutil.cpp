/*
** Grid channel utilities of the client: safe reads and writes, counted
** memory blocks, files sent to and received from the grid, the relay of
** the nodes' journal lines into the log, the timing trace and the
** name-info record on the wire, the host's message texts by key. Every send
** sequence of the client uses them.
*/
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string>

#include "client/front/morvane.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "qov/ext/qovioe.h"
#include "qov/ext/qovperf.h"
#include "qov/sup.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "zlibpath.h"

const uint32_t intmap[2] = {0x1B000000u, 0};
const uint32_t dblmap[2] = {0x19000000u, 0};
const uint32_t chrmap[2] = {0x06000000u, 0};

namespace {

constexpr int32_t kGroup = 975;
constexpr int64_t kInt32Max = 2147483647;
constexpr int32_t kPrefixMax = 32;              /* bytes of one expanded level prefix */
constexpr uint32_t kRunTiming = 0x1000000u;     /* run flag: timing trace */
constexpr uint32_t kRunGeneric = 0x8u;          /* run flag: generic output */
const char kHiddenPath[] = "<System-specific pathname>";

/* Generated-code files the grid writes back, each with its switch in the options block. */
struct CodegenSwitch {
    int32_t  slot;        /* index into the statement's code-generation file names */
    bool     modeWord;    /* the bit is in the mode flags (else the run flags) */
    uint32_t bit;
};
constexpr CodegenSwitch kCodegenSwitches[] = {
    {0, false, 0x2u},       /* CODEGENFILENAME$ */
    {1, false, 0x80000u},   /* COMPUTED_CODEGENFILENAME$ */
    {2, true, 0x80u},       /* DISTMEAS_CODEGENFILENAME$ */
    {3, true, 0x400u},      /* USERSTATS_CODEGENFILENAME$ */
};

QovStatus writeInt(QovGridChannel* ch, int32_t v) { return ch->write(ch, &v, 4); }

/* The file-I/O extension, a path converted to wide text, and the open file; released together. */
struct LocalFile {
    QOVHandle*  h = nullptr;
    QovIoeExt*  ioe = nullptr;
    QOVPool*    pool = nullptr;
    QOVChar*    wide = nullptr;
    int32_t     wideLen = 0;
    QovIoeFile* file = nullptr;

    ~LocalFile() {
        if (file != nullptr) file->close(file);
        if (wide != nullptr && pool != nullptr) pool->free(pool, wide);
        if (ioe != nullptr) h->qovExtensionRelease(h, &ioe->base);
    }
};

/* Load qovioe and convert path (session encoding) to wide text from the state's pool. */
bool loadAndConvert(RGRDStr* state, const char* path, LocalFile* lf) {
    lf->h = Exported_QOVHandle;
    if (lf->h == nullptr) return false;
    ExtensionRec* rec = lf->h->qovExtensionLoad(lf->h, L"qovioe", 6, state->procJournal, nullptr);
    lf->ioe = reinterpret_cast<QovIoeExt*>(rec);
    if (lf->ioe == nullptr) return false;
    lf->pool = state->procPool;
    QOVTranscoder* t = lf->h->defaultLocale != nullptr ? lf->h->defaultLocale->sessToKernel : nullptr;
    int32_t cap = 0;
    const int32_t n = qovtwvToQOVChar(t, lf->pool, path, static_cast<int32_t>(std::strlen(path)), &lf->wide, &cap);
    lf->wideLen = n;
    return n > 0;
}

/* Open lf's path with the access code under callerName; the open's status. */
QovStatus openLocal(RGRDStr* state, LocalFile* lf, int32_t access, const QOVChar* callerName) {
    QovIoeOpenParams p{};
    lf->ioe->defaultParams(lf->ioe, &p);
    p.access = access;
    if (access == QOVIOE_ACC_READ) p.flags |= QOVIOE_F_SEQUENTIAL;
    return lf->ioe->open(lf->ioe, lf->wide, lf->wideLen, callerName, &p, state->procJournal, &lf->file);
}

/* True when path names a generated-code file whose return switch is off. */
bool codegenSwitchedOff(RGRDStr* state, const char* path) {
    for (const CodegenSwitch& c : kCodegenSwitches) {
        const char* named = state->stmtTexts.codegenFile[c.slot];
        if (named == nullptr || (named != path && std::strcmp(named, path) != 0)) continue;
        const uint32_t word = c.modeWord ? state->options.modeFlags : state->options.runFlags;
        if ((word & c.bit) == 0) return true;
    }
    return false;
}

/* The message of a failed open for writing, by the file extension's status. */
int32_t openFailureMessage(QovStatus st) {
    switch (st) {
    case QOVIOE_S_FILE_NOT_FOUND:
    case QOVIOE_S_DIR_NOT_FOUND:
        return 2136;
    case QOVIOE_S_NO_PRIV:
        return 2150;
    case QOVIOE_S_PATH_TOO_LONG:
        return 2149;
    case QOVIOE_S_HOST_ERROR:
        return 2152;
    default:
        return 2154;
    }
}

/* The note of a received file: the path, or its directory part hidden under generic output. */
void noteReceived(RGRDStr* state, const char* path) {
    if ((state->options.runFlags & kRunGeneric) == 0) {
        xpmlog(kGroup, 187, "%s", path);
        return;
    }
    char masked[1200];
    const int32_t n = zmaskpath(masked, sizeof masked, path, static_cast<int32_t>(std::strlen(path)), kHiddenPath);
    if (n > 0) xpmlog(kGroup, 187, "%.*s", n, masked);
    else xpmlog(kGroup, 187, "%s", kHiddenPath);
}

/* A level prefix of the host ("%3z" and its kin) and its length. */
int32_t expandPrefix(const char* directive, char out[kPrefixMax + 1]) {
    int64_t len = 0;
    if (xpsstr(out, kPrefixMax + 1, &len, directive) != QOV_OK) return 0;
    return len < kPrefixMax ? static_cast<int32_t>(len) : kPrefixMax;
}

}  // namespace

/* ============================================================= Reads, writes */

QovStatus TwvSafeGridRead(QovGridChannel* channel, void* buffer, int64_t length, const uint32_t* map) {
    const QovStatus st = channel == nullptr ? QOV_S_BADARG : channel->read(channel, buffer, length, map);
    if (st != QOV_OK) xpmlog(kGroup, 295, "0x%08X", st);
    return st;
}

QovStatus TwvGridDrain(QovGridChannel* channel, int64_t length) {
    char scratch[4096];
    for (int64_t left = length; left > 0;) {
        const int64_t piece = left < static_cast<int64_t>(sizeof scratch) ? left : static_cast<int64_t>(sizeof scratch);
        if (const QovStatus st = TwvSafeGridRead(channel, scratch, piece, nullptr); st != QOV_OK) return st;
        left -= piece;
    }
    return QOV_OK;
}

QovStatus TwvSafeGridWrite(QovGridChannel* channel, const void* buffer, int64_t length) {
    const QovStatus st = channel == nullptr ? QOV_S_BADARG : channel->write(channel, buffer, length);
    if (st != QOV_OK) xpmlog(kGroup, 298, "0x%08X", st);
    return st;
}

/* ============================================================ Memory blocks */

/*
** Counted memory block. The pieces keep the protocol's size of 1048576
** bytes; the first failed write ends the block and its status is returned,
** so a caller sees a transfer that did not happen.
*/
QovStatus TwvSendMemPtr(RGRDStr* state, const void* pointer, int64_t length, const char* name) {
    if (state == nullptr || state->gridChannel == nullptr) return TWV_S_NOSTATE;
    QovGridChannel* ch = state->gridChannel;
    const char* shown = name != nullptr ? name : "";
    if (pointer == nullptr) {
        if (state->debugFlag) xpmlog(kGroup, 562, "0 %s", shown);
        return writeInt(ch, 0);
    }
    if (length < 0 || length > kInt32Max) return TWV_S_FAILED;
    if (state->debugFlag) xpmlog(kGroup, 567, "%lld %s", static_cast<long long>(length), shown);
    QovStatus st = writeInt(ch, static_cast<int32_t>(length));
    if (st != QOV_OK) return st;
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    int64_t left = length, last = 0;
    while (left > 0) {
        const int64_t piece = left >= TWV_MEM_PIECE ? TWV_MEM_PIECE : left;
        if ((st = ch->write(ch, p, piece)) != QOV_OK) return st;
        if (state->debugFlag) xpmlog(kGroup, 568, "%lld %s", static_cast<long long>(piece), shown);
        p += piece;
        left -= piece;
        last = piece;
    }
    if (state->debugFlag) xpmlog(kGroup, 569, "%lld %s", static_cast<long long>(last), shown);
    return QOV_OK;
}

/* ===================================================================== Files */

/*
** Send a file: its size, then pieces of 8096 bytes. A file of 2 GiB or
** more cannot be announced in the int32 size and is refused like one that
** cannot be opened. A file that ends early (it shrank while being sent) has
** the rest of its announced size sent as zero bytes, so the General, which
** reads the announced size, stays in step; the result is then -1.
*/
QovStatus TwvSendFile(RGRDStr* state, const char* path) {
    if (state == nullptr || state->gridChannel == nullptr) return TWV_S_NOSTATE;
    QovGridChannel* ch = state->gridChannel;
    if (path == nullptr || path[0] == '\0') return writeInt(ch, 0) == QOV_OK ? QOV_OK : TWV_S_FAILED;
    LocalFile lf;
    if (!loadAndConvert(state, path, &lf) || openLocal(state, &lf, QOVIOE_ACC_READ, L"qovioe") != QOV_OK ||
        lf.file == nullptr) {
        writeInt(ch, -1);
        return TWV_S_FAILED;
    }
    int64_t holder = 0;
    QovStatus st = lf.file->position(lf.file, QOVIOE_POS_SIZE, &holder);
    const int64_t size = holder;
    if (st == QOV_OK) st = lf.file->position(lf.file, QOVIOE_POS_START, &holder);
    if (st != QOV_OK || size < 0 || size > kInt32Max) {
        writeInt(ch, -1);
        return TWV_S_FAILED;
    }
    if (writeInt(ch, static_cast<int32_t>(size)) != QOV_OK) return TWV_S_FAILED;
    uint8_t buf[TWV_FILE_PIECE];
    int64_t sent = 0;
    while (sent < size) {
        const int64_t want = size - sent >= TWV_FILE_PIECE ? TWV_FILE_PIECE : size - sent;
        int64_t got = 0;
        lf.file->read(lf.file, buf, want, &got);
        if (got < 0) got = 0;
        if (got > 0 && ch->write(ch, buf, got) != QOV_OK) return TWV_S_FAILED;
        sent += got;
        if (got == want) continue;
        std::memset(buf, 0, sizeof buf);
        while (sent < size) {
            const int64_t pad = size - sent >= TWV_FILE_PIECE ? TWV_FILE_PIECE : size - sent;
            if (ch->write(ch, buf, pad) != QOV_OK) return TWV_S_FAILED;
            sent += pad;
        }
        return static_cast<QovStatus>(-1);
    }
    return QOV_OK;
}

/*
** Receive a file: status 8808, then pieces (int32 n, n bytes) up to a
** length below 1. A piece longer than the 1024-byte buffer is read in
** parts of at most 1024 bytes, so nothing is lost and nothing overruns.
** The data are read whatever happens to the local file.
*/
QovStatus TwvReadFileFromGrid(RGRDStr* state, const char* path) {
    if (path == nullptr) return QOV_OK;
    if (state == nullptr || state->gridChannel == nullptr) return TWV_S_NOSTATE;
    if (codegenSwitchedOff(state, path)) return QOV_OK;
    QovGridChannel* ch = state->gridChannel;
    const uint32_t* cmap = state->gridClient.charMap;
    int32_t word = 0;
    if (ch->read(ch, &word, 4, intmap) != QOV_OK) {
        xpmlog(kGroup, 191, "%s", path);
        return TWV_S_FAILED;
    }
    if (word != TWV_WORD_FILE) {
        xpmlog(kGroup, 186, "%d %s", word, path);
        return word == TWV_WORD_END_DATA ? QOV_OK : TWV_S_FAILED;
    }
    LocalFile lf;
    const int32_t pathLen = static_cast<int32_t>(std::strlen(path));
    if (!loadAndConvert(state, path, &lf)) {
        if (lf.ioe == nullptr) xpmlog(kGroup, 166, "%s", path);
    } else {
        const QovStatus st = openLocal(state, &lf, QOVIOE_ACC_WRITE, L"qovioeGenFile");
        if (st != QOV_OK && st != QOVIOE_S_EOF) {
            xpmlog(kGroup, openFailureMessage(st), "%d %s", pathLen, path);
            if (lf.file != nullptr) lf.file->close(lf.file);
            lf.file = nullptr;
        }
    }
    if (lf.file == nullptr && pathLen > 0) xpmlog(kGroup, 192, "%s", path);
    QovStatus result = QOV_OK;
    bool writing = lf.file != nullptr;
    uint8_t buf[TWV_RECV_PIECE];
    for (;;) {
        int32_t n = 0;
        if (ch->read(ch, &n, 4, intmap) != QOV_OK) {
            xpmlog(kGroup, 2156, "%s", path);
            result = TWV_S_FAILED;
            break;
        }
        if (n <= 0) break;
        bool failed = false;
        while (n > 0 && !failed) {
            const int32_t part = n > TWV_RECV_PIECE ? TWV_RECV_PIECE : n;
            if (ch->read(ch, buf, part, cmap) != QOV_OK) {
                failed = true;
                break;
            }
            if (writing && lf.file->write(lf.file, buf, part) != QOV_OK) {
                xpmlog(kGroup, 2154, "%d %s", pathLen, path);
                writing = false;
            }
            n -= part;
        }
        if (failed) {
            xpmlog(kGroup, 2156, "%s", path);
            result = TWV_S_FAILED;
            break;
        }
    }
    if (lf.file != nullptr) {
        if (writing && result == QOV_OK) noteReceived(state, path);
        lf.file->close(lf.file);
        lf.file = nullptr;
    }
    return result;
}

/* ================================================================= Journals */

namespace {

/*
** A node's warning that positions went unpriced ("<n> positions could not
** be priced ..."): the step's result then leaves them out.
*/
bool leftPositionsUnpriced(const char* text) {
    static constexpr char kUnpriced[] = " positions could not be priced";
    const char* at = text;
    while (*at == ' ') ++at;
    const char* digits = at;
    while (*at >= '0' && *at <= '9') ++at;
    return at > digits && std::strncmp(at, kUnpriced, sizeof kUnpriced - 1) == 0;
}

/*
** A node's error that a position's instrument type gives it no pricing
** method: the position is valued 0 in every state, so the step's figures
** leave it out.
*/
bool foundNoPricingMethod(const char* text) {
    static constexpr char kNoMethod[] = "No pricing method was found for position ";
    return std::strncmp(text, kNoMethod, sizeof kNoMethod - 1) == 0;
}

/*
** A node's warning that no FX spot converts a currency into the project's
** ("No foreign exchange rate for USD to EUR was found. ..."): the values of
** the positions in that currency are missing. The pair goes to from and to.
*/
bool foundNoFxSpot(const char* text, char* from, char* to) {
    static constexpr char kNoRate[] = "No foreign exchange rate for ";
    static constexpr size_t kLead = sizeof kNoRate - 1;
    if (std::strncmp(text, kNoRate, kLead) != 0) return false;
    const char* pair = text + kLead;
    if (std::strlen(pair) < 10 || std::strncmp(pair + 3, " to ", 4) != 0) return false;
    std::memcpy(from, pair, 3);
    std::memcpy(to, pair + 7, 3);
    from[3] = to[3] = '\0';
    return true;
}

/*
** The client's warning of a currency pair without an FX spot, once per
** pair of the step (at most the 16 first pairs are told); every such line
** of a node ends the step with code 4.
*/
void warnNoFxSpot(RGRDStr* state, const char* text) {
    char from[4], to[4];
    if (!foundNoFxSpot(text, from, to)) return;
    TwvRaiseToWarning(state);
    TwvGridClient& g = state->gridClient;
    constexpr int32_t kPairs = static_cast<int32_t>(sizeof g.fxPairs / sizeof g.fxPairs[0]);
    for (int32_t i = 0; i < g.fxPairsWarned && i < kPairs; ++i)
        if (std::memcmp(g.fxPairs[i], from, 3) == 0 && std::memcmp(g.fxPairs[i] + 3, to, 3) == 0) return;
    if (g.fxPairsWarned >= kPairs) return;
    std::memcpy(g.fxPairs[g.fxPairsWarned], from, 3);
    std::memcpy(g.fxPairs[g.fxPairsWarned] + 3, to, 3);
    ++g.fxPairsWarned;
    xpmlog(kGroup, 5186, "%s %s", from, to);
}

}  // namespace

/*
** Relay one journal block: 8802, then lines (int32 n, n bytes) up to a
** length below 1. A line keeps its level with the client's own prefix;
** a line longer than 8095 bytes goes out in pieces of 8095 bytes without a
** level, and only its last piece is tested for a prefix. A read that fails
** inside the block also returns 1: the block did not come to its end, and
** the caller reports it.
*/
int32_t TwvReadJournalsFromGrid(RGRDStr* state) {
    if (state == nullptr || state->gridChannel == nullptr) return 1;
    QovGridChannel* ch = state->gridChannel;
    const uint32_t* cmap = state->gridClient.charMap;
    int32_t word = 0;
    if (ch->read(ch, &word, 4, intmap) != QOV_OK) return 1;
    if (word != TWV_WORD_JOURNAL) {
        xpmlog(kGroup, 152, "%d", word);
        return 1;
    }
    struct Level {
        const char* directive;
        const char* format;
        char        text[kPrefixMax + 1];
        int32_t     len;
    };
    Level levels[3] = {{"%3z", "%3z%s", {}, 0}, {"%2z", "%2z%s", {}, 0}, {"%1z", "%1z%s", {}, 0}};
    for (Level& l : levels) l.len = expandPrefix(l.directive, l.text);
    char line[TWV_JOURNAL_PIECE + 1];
    for (;;) {
        int32_t n = 0;
        if (ch->read(ch, &n, 4, intmap) != QOV_OK) return 1;
        if (n < 1) return 0;
        while (n > TWV_JOURNAL_PIECE) {
            if (ch->read(ch, line, TWV_JOURNAL_PIECE, cmap) != QOV_OK) return 1;
            line[TWV_JOURNAL_PIECE] = '\0';
            xpslog("%s", line);
            n -= TWV_JOURNAL_PIECE;
        }
        if (ch->read(ch, line, n, cmap) != QOV_OK) return 1;
        line[n] = '\0';
        const Level* hit = nullptr;
        for (const Level& l : levels) {
            if (l.len > 0 && n > l.len && std::memcmp(line, l.text, static_cast<size_t>(l.len)) == 0) {
                hit = &l;
                break;
            }
        }
        if (hit != nullptr) xpslog(hit->format, line + hit->len);
        else xpslog("%s", line);
        if (hit == &levels[1] && leftPositionsUnpriced(line + hit->len)) TwvRaiseToWarning(state);
        if (hit == &levels[2] && foundNoPricingMethod(line + hit->len)) TwvRaiseToWarning(state);
        if (hit == &levels[1]) warnNoFxSpot(state, line + hit->len);
    }
}

void TwvRaiseToWarning(RGRDStr* state) {
    if (state != nullptr && state->returnCode < TWV_RC_WARN) state->returnCode = TWV_RC_WARN;
}

/* ===================================================================== Time */

double TwvCurrentTime(ExtensionRec* perfExt) {
    if (perfExt != nullptr) {
        QovperfExt* x = reinterpret_cast<QovperfExt*>(perfExt);
        uint32_t sec = 0, usec = 0;
        if (x->getTime != nullptr && x->getTime(x, &sec, &usec) == QOV_OK) return sec + usec * 1e-6;
    }
    return zdattim();
}

void TwvDebugTimingMessage0(RGRDStr* state) {
    if (state != nullptr && (state->options.runFlags & kRunTiming) != 0) state->gridClient.lastStamp = zdattim();
}

void TwvDebugTimingMessage(RGRDStr* state, const char* name, int32_t nameLength) {
    if (state == nullptr) return;
    const char* shown = name != nullptr ? name : "";
    const int32_t len = name != nullptr && nameLength > 0 ? nameLength : 0;
    if ((state->options.runFlags & kRunTiming) != 0) {
        const double now = zdattim();
        xpmlog(kGroup, 576, "%d %.*s %.3f", len, len, shown, now - state->gridClient.lastStamp);
        state->gridClient.lastStamp = now;
    }
    if (state->gui != nullptr) TwvSendGuiMessage(state, shown, len);
}

/* ================================================================ Name info */

void TwvGridWriteNameInfo(RGRDStr* state, const NameInfo* records, int32_t count) {
    if (state == nullptr || state->gridChannel == nullptr || records == nullptr) return;
    QovGridChannel* ch = state->gridChannel;
    for (int32_t i = 0; i < count; ++i) {
        const NameInfo& r = records[i];
        ch->write(ch, r.name, TWV_NAME_CHARS);
        ch->write(ch, &r.kind, 1);
        for (const int32_t& a : r.attr) ch->write(ch, &a, 4);
        /* a length without its text would put the General out of step: it goes as 0 */
        const int32_t textLength = r.text != nullptr ? r.textLength : 0;
        ch->write(ch, &textLength, 4);
        if (textLength > 0) ch->write(ch, r.text, textLength);
    }
}

int32_t Myxkread(int32_t group, int32_t number, const char** text, int64_t* len) {
    return wkread(group, number, text, len) == QOV_OK ? 0 : 1;
}

extern "C" QOV_EXPORT const char* Myodsmsgs(int32_t group, int32_t number, const char* argFormat, ...) {
    int64_t n = 0;
    char probe[1];
    if (xpmstr(group, number, probe, 0, &n) == QOVS_S_NOVARIABLE) return "";
    char args[QOVS_LINE_BUFFER];
    int64_t len = 0;
    args[0] = '\0';
    if (argFormat != nullptr) {
        va_list ap;
        va_start(ap, argFormat);
        xpslstv(args, &len, argFormat, ap);
        va_end(ap);
    }
    /* the message's line is written to the capture, not the log, and read back from it */
    xpselec(nullptr, -3);
    xpmlog(group, number, argFormat != nullptr ? "%s" : nullptr, args);
    xpselec(nullptr, 0);
    int64_t kept = 0;
    const char* line = xpcaptured(&kept);
    if (kept <= 1) return "";
    /* the line without its level digit, its end cut off */
    static thread_local std::string out;
    const char* end = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(kept)));
    out.assign(line + 1, end != nullptr ? static_cast<size_t>(end - line - 1) : static_cast<size_t>(kept - 1));
    return out.c_str();
}
