/*
** The scripted General: a test grid extension built as libostrel.so in a
** test-only directory, so that the one-process start and quvirel-node load
** it in place of the real grid extension. The General plays a text script
** against the client (the script language is described in scriptgeneral.h),
** keeps a transcript, and at the first mismatch names the item, the byte
** offset, the expected and the received bytes, and aborts the job. Every
** read waits at most the setting "OSENV.QOVTEST_READ_MS". Captains return 0.
*/
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qov/grid.h"

namespace {

QOVHandle* gHandle = nullptr;             /* bound by qovextver / qovextent */
GridFunctionSlots* gridstuff = nullptr;   /* bound by gridsetup */

constexpr int64_t kDefaultReadMs = 10000;    /* bound on one read when the setting is absent */
constexpr int64_t kChunk = 1 << 20;          /* bytes compared or dropped at a time */
constexpr int64_t kShownBytes = 64;          /* bytes up to which a transcript shows them in hex */
constexpr int32_t kRepeatDepthMax = 16;      /* nesting of repeat blocks */
constexpr int32_t kAbortCode = 1;            /* code of the abort after a mismatch */
constexpr int32_t kKillTag = 7;              /* the General's word to Captain 0 that it is to die */

const uint32_t kIntMap[] = {qovgMapWord(QOVG_KIND_INT, 0, 0), 0};
const uint32_t kLongMap[] = {qovgMapWord(QOVG_KIND_INT64, 0, 0), 0};
const uint32_t kDblMap[] = {qovgMapWord(QOVG_KIND_WORD64, 0, 0), 0};
const uint32_t kChrMap[] = {qovgMapWord(QOVG_KIND_CHAR, 0, 0), 0};

/* ============================================================ Script */

/* What an item does. */
enum class Op {
    ReadI32, ReadI64, ReadF64, ReadBytes, ReadText, Skip,
    WriteI32, WriteI64, WriteF64, WriteBytes, WriteText,
    JournalBegin, JournalLine, JournalEnd, File, Reps, KillCaptain, Repeat, End
};

/* One item of the script. */
struct Item {
    Op          op;
    int32_t     line;        /* line in the script, 1-based */
    std::string text;        /* the line as written, for messages */
    bool        any;         /* a read that records what came */
    int64_t     ival;        /* integer value; byte count; repeat count */
    double      dval;        /* f64 value */
    std::string data;        /* inline bytes or text */
    std::string path;        /* bytes from this file instead of data */
    int64_t     piece;       /* file: largest piece */
    int32_t     jump;        /* Repeat: index of its End; End: index of its Repeat */
};

struct Script {
    std::vector<Item> items;
    std::string       error;   /* first fault found while reading it */
};

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

/* Next blank-separated word of s from *pos; empty at the end. */
std::string word(const std::string& s, size_t* pos) {
    size_t b = s.find_first_not_of(" \t", *pos);
    if (b == std::string::npos) {
        *pos = s.size();
        return std::string();
    }
    size_t e = s.find_first_of(" \t", b);
    if (e == std::string::npos) e = s.size();
    *pos = e;
    return s.substr(b, e - b);
}

bool parseInt(const std::string& w, int64_t* out) {
    if (w.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(w.c_str(), &end, 0);
    if (errno != 0 || end == w.c_str() || *end != '\0') return false;
    *out = v;
    return true;
}

bool parseDouble(const std::string& w, double* out) {
    if (w.empty()) return false;
    char* end = nullptr;
    *out = std::strtod(w.c_str(), &end);
    return end != w.c_str() && *end == '\0';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Hex digits ("-" for none) into bytes; false on an odd count or a non-digit. */
bool parseHex(const std::string& w, std::string* out) {
    out->clear();
    if (w == "-") return true;
    if (w.size() % 2 != 0) return false;
    for (size_t i = 0; i < w.size(); i += 2) {
        int hi = hexDigit(w[i]), lo = hexDigit(w[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

/*
** Text segments from s at pos to the end: each a double-quoted text with
** the escapes \\ \" \n \t \r \0 \xHH, optionally followed by *N (repeated N
** times); the segments are joined.
*/
bool parseSegments(const std::string& s, size_t pos, std::string* out, std::string* err) {
    out->clear();
    for (;;) {
        pos = s.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) return true;
        if (s[pos] != '"') {
            *err = "a text segment must begin with a double quote";
            return false;
        }
        std::string seg;
        size_t i = pos + 1;
        for (;; ++i) {
            if (i >= s.size()) {
                *err = "a text segment is not closed";
                return false;
            }
            char c = s[i];
            if (c == '"') break;
            if (c != '\\') {
                seg.push_back(c);
                continue;
            }
            if (++i >= s.size()) {
                *err = "a text ends inside an escape";
                return false;
            }
            switch (s[i]) {
            case '\\': seg.push_back('\\'); break;
            case '"': seg.push_back('"'); break;
            case 'n': seg.push_back('\n'); break;
            case 't': seg.push_back('\t'); break;
            case 'r': seg.push_back('\r'); break;
            case '0': seg.push_back('\0'); break;
            case 'x': {
                int hi = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
                int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    *err = "\\x needs two hex digits";
                    return false;
                }
                seg.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                break;
            }
            default:
                *err = "unknown escape in a text";
                return false;
            }
        }
        pos = i + 1;
        int64_t times = 1;
        if (pos < s.size() && s[pos] == '*') {
            size_t e = s.find_first_of(" \t\"", pos + 1);
            if (e == std::string::npos) e = s.size();
            if (!parseInt(s.substr(pos + 1, e - pos - 1), &times) || times < 0 || times > (1 << 30)) {
                *err = "a repetition must be a count";
                return false;
            }
            pos = e;
        }
        for (int64_t k = 0; k < times; ++k) *out += seg;
    }
}

/* A byte source word: hex, @file or any (reads only). */
bool parseByteSource(const std::string& w, bool isRead, Item* it, std::string* err) {
    if (isRead && w == "any") {
        it->any = true;
        return true;
    }
    if (!w.empty() && w[0] == '@') {
        it->path = w.substr(1);
        if (it->path.empty()) {
            *err = "@ needs a file name";
            return false;
        }
        return true;
    }
    if (!parseHex(w, &it->data)) {
        *err = "bytes must be hex digits, - for none, @file or any";
        return false;
    }
    if (static_cast<int64_t>(it->data.size()) != it->ival) {
        *err = "the hex digits do not give the announced byte count";
        return false;
    }
    return true;
}

/* One line of the script into it; false with err. */
bool parseLine(const std::string& line, Item* it, std::string* err) {
    size_t pos = 0;
    const std::string verb = word(line, &pos);
    const std::string what = word(line, &pos);
    const size_t afterWhat = pos;
    const bool isRead = verb == "read";
    if (verb == "read" || verb == "write") {
        std::string v = word(line, &pos);
        if (what == "i32" || what == "i64") {
            it->op = isRead ? (what == "i32" ? Op::ReadI32 : Op::ReadI64)
                            : (what == "i32" ? Op::WriteI32 : Op::WriteI64);
            if (isRead && v == "any") {
                it->any = true;
            } else if (!parseInt(v, &it->ival)) {
                *err = "an integer value is needed";
                return false;
            }
            if (what == "i32" && !it->any && (it->ival < INT32_MIN || it->ival > UINT32_MAX)) {
                *err = "the value does not fit 32 bits";
                return false;
            }
            return true;
        }
        if (what == "f64") {
            it->op = isRead ? Op::ReadF64 : Op::WriteF64;
            if (isRead && v == "any") {
                it->any = true;
            } else if (!parseDouble(v, &it->dval)) {
                *err = "a number is needed";
                return false;
            }
            return true;
        }
        if (what == "bytes") {
            it->op = isRead ? Op::ReadBytes : Op::WriteBytes;
            if (!parseInt(v, &it->ival) || it->ival < 0) {
                *err = "a byte count is needed";
                return false;
            }
            return parseByteSource(word(line, &pos), isRead, it, err);
        }
        if (what == "text" && isRead) {
            it->op = Op::ReadText;
            if (!parseInt(v, &it->ival) || it->ival < 0) {
                *err = "a character count is needed";
                return false;
            }
            size_t rest = pos;
            std::string next = word(line, &rest);
            if (next == "any") {
                it->any = true;
                return true;
            }
            if (!parseSegments(line, pos, &it->data, err)) return false;
            if (static_cast<int64_t>(it->data.size()) > it->ival) {
                *err = "the text is longer than the count";
                return false;
            }
            it->data.resize(static_cast<size_t>(it->ival), '\0');
            return true;
        }
        if (what == "text") {
            it->op = Op::WriteText;
            return parseSegments(line, afterWhat, &it->data, err);
        }
        *err = "unknown type after read or write";
        return false;
    }
    if (verb == "skip") {
        it->op = Op::Skip;
        if (!parseInt(what, &it->ival) || it->ival < 0) {
            *err = "skip needs a byte count";
            return false;
        }
        return true;
    }
    if (verb == "journal") {
        if (what == "begin") it->op = Op::JournalBegin;
        else if (what == "end") it->op = Op::JournalEnd;
        else if (what == "line") {
            it->op = Op::JournalLine;
            return parseSegments(line, afterWhat, &it->data, err);
        } else {
            *err = "journal needs begin, line or end";
            return false;
        }
        return true;
    }
    if (verb == "file") {
        it->op = Op::File;
        it->piece = 1024;
        if (what.empty() || what[0] != '@' || what.size() < 2) {
            *err = "file needs @path";
            return false;
        }
        it->path = what.substr(1);
        std::string p = word(line, &pos);
        if (p == "piece") {
            if (!parseInt(word(line, &pos), &it->piece) || it->piece < 1) {
                *err = "piece needs a positive size";
                return false;
            }
        } else if (!p.empty()) {
            *err = "file takes only piece N after the path";
            return false;
        }
        return true;
    }
    if (verb == "reps") {
        it->op = Op::Reps;
        return true;
    }
    if (verb == "kill" && what == "captain") {
        it->op = Op::KillCaptain;
        return true;
    }
    if (verb == "repeat") {
        it->op = Op::Repeat;
        if (!parseInt(what, &it->ival) || it->ival < 0) {
            *err = "repeat needs a count";
            return false;
        }
        return true;
    }
    if (verb == "end") {
        it->op = Op::End;
        return true;
    }
    *err = "unknown item";
    return false;
}

/* Read and check the script text; repeat blocks are matched with their ends. */
Script parseScript(const std::string& text) {
    Script sc;
    std::vector<int32_t> open;
    size_t at = 0;
    int32_t lineNo = 0;
    while (at <= text.size() && sc.error.empty()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = trim(text.substr(at, nl - at));
        at = nl + 1;
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        Item it{};
        it.line = lineNo;
        it.text = line;
        std::string err;
        if (!parseLine(line, &it, &err)) {
            sc.error = "line " + std::to_string(lineNo) + ": " + err + ": " + line;
            break;
        }
        const int32_t idx = static_cast<int32_t>(sc.items.size());
        if (it.op == Op::Repeat) {
            if (static_cast<int32_t>(open.size()) == kRepeatDepthMax) {
                sc.error = "line " + std::to_string(lineNo) + ": repeat blocks nest too deep";
                break;
            }
            open.push_back(idx);
        } else if (it.op == Op::End) {
            if (open.empty()) {
                sc.error = "line " + std::to_string(lineNo) + ": end without repeat";
                break;
            }
            it.jump = open.back();
            open.pop_back();
        }
        sc.items.push_back(it);
        if (it.op == Op::End) sc.items[static_cast<size_t>(it.jump)].jump = idx;
    }
    if (sc.error.empty() && !open.empty()) sc.error = "a repeat block has no end";
    return sc;
}

/* ============================================================ Player */

/* The text of a setting of the kernel, or fallback. */
std::string setting(const wchar_t* name, const std::string& fallback) {
    if (gHandle == nullptr || gHandle->qovNameValueGet == nullptr) return fallback;
    std::vector<QOVChar> buf(4096);
    int64_t size = static_cast<int64_t>(buf.size() * sizeof(QOVChar));
    if (gHandle->qovNameValueGet(gHandle, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf.data(),
                                 &size) != QOV_OK ||
        size <= 0)
        return fallback;
    std::string out;
    for (int64_t i = 0; i < size / static_cast<int64_t>(sizeof(QOVChar)) && buf[static_cast<size_t>(i)] != 0; ++i)
        out += static_cast<char>(buf[static_cast<size_t>(i)] & 0xFF);
    return out;
}

bool readFile(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    std::fclose(f);
    return true;
}

std::string hexOf(const uint8_t* p, int64_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (int64_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s.empty() ? "-" : s;
}

/* A text shown with the script's escapes. */
std::string quoted(const std::string& t) {
    std::string s = "\"";
    for (unsigned char c : t) {
        if (c == '"' || c == '\\') {
            s.push_back('\\');
            s.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7F) {
            s.push_back(static_cast<char>(c));
        } else {
            char e[8];
            std::snprintf(e, sizeof e, "\\x%02x", c);
            s += e;
        }
    }
    return s + "\"";
}

/* The state of one run of the script. */
struct Player {
    GridFunctionSlots* t;
    QovGridChannel*    ch;
    FILE*              transcript;     /* or null */
    int64_t            readOffset;     /* bytes read from the client so far */
    int64_t            itemNo;         /* items played, 1-based numbering in messages */
    std::vector<uint8_t> buf;          /* chunk buffer */
};

void note(Player* p, const std::string& line) {
    if (p->transcript == nullptr) return;
    std::fputs(line.c_str(), p->transcript);
    std::fputc('\n', p->transcript);
    std::fflush(p->transcript);
}

/* Report a failure of item it, then end the job; does not return. */
[[noreturn]] void giveUp(Player* p, const Item& it, const std::string& what) {
    const std::string line = "MISMATCH item " + std::to_string(p->itemNo) + " (script line " +
                             std::to_string(it.line) + ": " + it.text + "): " + what;
    note(p, line);
    std::fprintf(stderr, "scripted General: %s\n", line.c_str());
    std::fflush(stderr);
    p->t->abort(p->t->commWorld, kAbortCode);
    std::abort();   /* abort does not return; this is never reached */
}

void readOrGiveUp(Player* p, const Item& it, void* buf, int64_t n, const uint32_t* map) {
    if (n == 0) return;
    QovStatus st = p->t->clientRead(p->ch, buf, n, map, p->t);
    if (st != QOV_OK) {
        char s[96];
        std::snprintf(s, sizeof s, "the read of %" PRId64 " bytes at stream offset %" PRId64 " failed: status 0x%08X",
                      n, p->readOffset, st);
        giveUp(p, it, s);
    }
}

void writeOrGiveUp(Player* p, const Item& it, const void* buf, int64_t n) {
    if (n == 0) return;
    QovStatus st = p->t->clientWrite(p->ch, buf, n);
    if (st != QOV_OK) {
        char s[64];
        std::snprintf(s, sizeof s, "a write of %" PRId64 " bytes failed: status 0x%08X", n, st);
        giveUp(p, it, s);
    }
}

/* Compare got with expected of one item at item byte base; give up at the first difference. */
void compare(Player* p, const Item& it, const uint8_t* got, const uint8_t* expected, int64_t n, int64_t base) {
    for (int64_t i = 0; i < n; ++i) {
        if (got[i] == expected[i]) continue;
        const int64_t from = i;
        const int64_t shown = n - from < 16 ? n - from : 16;
        char s[128];
        std::snprintf(s, sizeof s, "byte %" PRId64 " of the item (stream offset %" PRId64 "): ", base + from,
                      p->readOffset + base + from);
        giveUp(p, it, std::string(s) + "expected " + hexOf(expected + from, shown) + ", got " +
                          hexOf(got + from, shown));
    }
}

/* FNV-1a over bytes, for transcripts of long reads. */
uint64_t fnv(uint64_t h, const uint8_t* p, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

/* A read of n bytes in chunks, compared with expected (null: none), hashed when hash is given. */
void readBytes(Player* p, const Item& it, int64_t n, const uint8_t* expected, const uint32_t* map,
               uint64_t* hash, std::string* shown) {
    int64_t done = 0;
    if (hash != nullptr) *hash = 1469598103934665603ull;
    while (done < n) {
        const int64_t k = n - done < kChunk ? n - done : kChunk;
        readOrGiveUp(p, it, p->buf.data(), k, map);
        if (expected != nullptr) compare(p, it, p->buf.data(), expected + done, k, done);
        if (hash != nullptr) *hash = fnv(*hash, p->buf.data(), k);
        if (shown != nullptr && n <= kShownBytes) shown->append(reinterpret_cast<char*>(p->buf.data()), static_cast<size_t>(k));
        done += k;
    }
    p->readOffset += n;
}

std::string recordOf(int64_t n, uint64_t hash, const std::string& shown, bool asText) {
    if (n <= kShownBytes)
        return asText ? quoted(shown)
                      : hexOf(reinterpret_cast<const uint8_t*>(shown.data()), static_cast<int64_t>(shown.size()));
    char s[48];
    std::snprintf(s, sizeof s, "fnv=%016" PRIx64, hash);
    return s;
}

void playRead(Player* p, const Item& it) {
    char line[160];
    switch (it.op) {
    case Op::ReadI32: {
        int32_t v = 0;
        readOrGiveUp(p, it, &v, 4, kIntMap);
        if (!it.any) {
            const int32_t e = static_cast<int32_t>(it.ival);
            compare(p, it, reinterpret_cast<uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&e), 4, 0);
        }
        p->readOffset += 4;
        std::snprintf(line, sizeof line, "read i32 %d", v);
        note(p, line);
        return;
    }
    case Op::ReadI64: {
        int64_t v = 0;
        readOrGiveUp(p, it, &v, 8, kLongMap);
        if (!it.any) compare(p, it, reinterpret_cast<uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&it.ival), 8, 0);
        p->readOffset += 8;
        std::snprintf(line, sizeof line, "read i64 %" PRId64, v);
        note(p, line);
        return;
    }
    case Op::ReadF64: {
        double v = 0;
        readOrGiveUp(p, it, &v, 8, kDblMap);
        if (!it.any) compare(p, it, reinterpret_cast<uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&it.dval), 8, 0);
        p->readOffset += 8;
        std::snprintf(line, sizeof line, "read f64 %.17g", v);
        note(p, line);
        return;
    }
    case Op::ReadBytes:
    case Op::ReadText: {
        std::string fileBytes;
        const uint8_t* expected = nullptr;
        if (!it.any) {
            if (!it.path.empty()) {
                if (!readFile(it.path, &fileBytes)) giveUp(p, it, "the file of expected bytes cannot be read");
                if (static_cast<int64_t>(fileBytes.size()) != it.ival)
                    giveUp(p, it, "the file of expected bytes holds " + std::to_string(fileBytes.size()) +
                                      " bytes, not " + std::to_string(it.ival));
                expected = reinterpret_cast<const uint8_t*>(fileBytes.data());
            } else {
                expected = reinterpret_cast<const uint8_t*>(it.data.data());
            }
        }
        uint64_t hash = 0;
        std::string shown;
        const bool text = it.op == Op::ReadText;
        readBytes(p, it, it.ival, expected, text ? kChrMap : nullptr, &hash, &shown);
        note(p, std::string(text ? "read text " : "read bytes ") + std::to_string(it.ival) + " " +
                    recordOf(it.ival, hash, shown, text));
        return;
    }
    case Op::Skip: {
        readBytes(p, it, it.ival, nullptr, nullptr, nullptr, nullptr);
        note(p, "skip " + std::to_string(it.ival));
        return;
    }
    default:
        return;
    }
}

void writeI32(Player* p, const Item& it, int32_t v) { writeOrGiveUp(p, it, &v, 4); }

/* A file sent as the grid sends one back: 8808, pieces of at most piece bytes, 0. */
void playFile(Player* p, const Item& it) {
    std::string bytes;
    if (!readFile(it.path, &bytes)) giveUp(p, it, "the file to send cannot be read");
    writeI32(p, it, 8808);
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t k = bytes.size() - at < static_cast<size_t>(it.piece) ? bytes.size() - at
                                                                            : static_cast<size_t>(it.piece);
        writeI32(p, it, static_cast<int32_t>(k));
        writeOrGiveUp(p, it, bytes.data() + at, static_cast<int64_t>(k));
        at += k;
    }
    writeI32(p, it, 0);
    note(p, "file " + std::to_string(bytes.size()) + " bytes");
}

void playWrite(Player* p, const Item& it) {
    char line[96];
    switch (it.op) {
    case Op::WriteI32:
        writeI32(p, it, static_cast<int32_t>(it.ival));
        std::snprintf(line, sizeof line, "write i32 %d", static_cast<int32_t>(it.ival));
        note(p, line);
        return;
    case Op::WriteI64:
        writeOrGiveUp(p, it, &it.ival, 8);
        std::snprintf(line, sizeof line, "write i64 %" PRId64, it.ival);
        note(p, line);
        return;
    case Op::WriteF64:
        writeOrGiveUp(p, it, &it.dval, 8);
        std::snprintf(line, sizeof line, "write f64 %.17g", it.dval);
        note(p, line);
        return;
    case Op::WriteBytes: {
        std::string bytes = it.data;
        if (!it.path.empty() && (!readFile(it.path, &bytes) || static_cast<int64_t>(bytes.size()) != it.ival))
            giveUp(p, it, "the file to write cannot be read or has another size");
        writeOrGiveUp(p, it, bytes.data(), static_cast<int64_t>(bytes.size()));
        note(p, "write bytes " + std::to_string(bytes.size()));
        return;
    }
    case Op::WriteText:
        writeOrGiveUp(p, it, it.data.data(), static_cast<int64_t>(it.data.size()));
        note(p, "write text " + quoted(it.data));
        return;
    case Op::JournalBegin:
        writeI32(p, it, 8802);
        note(p, "journal begin");
        return;
    case Op::JournalLine:
        writeI32(p, it, static_cast<int32_t>(it.data.size()));
        writeOrGiveUp(p, it, it.data.data(), static_cast<int64_t>(it.data.size()));
        note(p, "journal line " + std::to_string(it.data.size()));
        return;
    case Op::JournalEnd:
        writeI32(p, it, 0);
        note(p, "journal end");
        return;
    case Op::File:
        playFile(p, it);
        return;
    default:
        return;
    }
}

/* Play the items; repeat blocks run their body the given number of times. */
void play(Player* p, const Script& sc) {
    struct Loop {
        int32_t start;   /* index of the repeat item */
        int64_t left;    /* passes still to run after this one */
    };
    std::vector<Loop> loops;
    size_t i = 0;
    while (i < sc.items.size()) {
        const Item& it = sc.items[i];
        if (it.op == Op::Repeat) {
            if (it.ival == 0) {
                i = static_cast<size_t>(it.jump) + 1;
                continue;
            }
            loops.push_back({static_cast<int32_t>(i), it.ival - 1});
            ++i;
            continue;
        }
        if (it.op == Op::End) {
            Loop& l = loops.back();
            if (l.left > 0) {
                --l.left;
                i = static_cast<size_t>(l.start) + 1;
            } else {
                loops.pop_back();
                ++i;
            }
            continue;
        }
        ++p->itemNo;
        if (it.op == Op::Reps) {
            QovGridDataRep client{}, node{};
            if (p->t->dataReps(p->ch, &client, &node) != QOV_OK) giveUp(p, it, "the representations cannot be read");
            note(p, "reps client " + std::to_string(client.charClass) + " node " + std::to_string(node.charClass));
        } else if (it.op == Op::KillCaptain) {
            const int32_t word = 1;
            p->t->send(&word, 1, p->t->typeInt32, 0, kKillTag, p->t->commWorld);
            note(p, "kill captain 0");
        } else if (it.op <= Op::Skip) {
            playRead(p, it);
        } else {
            playWrite(p, it);
        }
        ++i;
    }
}

QovStatus getVersion(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    *major = 1;
    *minor = 0;
    *patch = 0;
    return QOV_OK;
}

QovStatus destroyRec(ExtensionRec* rec) {
    delete rec;
    return QOV_OK;
}

}  // namespace

extern "C" QOV_EXPORT QovStatus qovextent(QOVHandle* h) {
    gHandle = h;
    return QOV_OK;
}

extern "C" QOV_EXPORT QovStatus qovextver(QOVHandle* h, int64_t* major, int64_t* minor) {
    *major = 7;
    *minor = 1;
    gHandle = h;
    return QOV_OK;
}

extern "C" QOV_EXPORT ExtensionRec* ostrel(QOVHandle*, QOVJournal*, void*) {
    ExtensionRec* rec = new (std::nothrow) ExtensionRec{};
    if (rec == nullptr) return nullptr;
    rec->GetReqVersion = getVersion;
    rec->GetVersion = getVersion;
    rec->destroy = destroyRec;
    return rec;
}

extern "C" QOV_EXPORT void** gridsetup(void* table) {
    gridstuff = static_cast<GridFunctionSlots*>(table);
    return reinterpret_cast<void**>(&gridstuff);
}

/*
** The General: play the script named by "OSENV.QOVTEST_SCRIPT" and write
** the transcript to "OSENV.QOVTEST_TRANSCRIPT" (when set). 0 when the
** whole script was played; a mismatch or a failed read aborts the job.
*/
extern "C" QOV_EXPORT int32_t gridinit(void* hostArg, int32_t) {
    Player p{};
    p.t = gridstuff;
    p.ch = static_cast<QovGridChannel*>(hostArg);
    if (p.t == nullptr || p.ch == nullptr) return 1;
    const std::string transcriptPath = setting(L"OSENV.QOVTEST_TRANSCRIPT", "");
    /* closed on every way out, the give-up of an abort included */
    std::unique_ptr<FILE, int (*)(FILE*)> transcript(
        transcriptPath.empty() ? nullptr : std::fopen(transcriptPath.c_str(), "w"), std::fclose);
    p.transcript = transcript.get();
    int64_t readMs = kDefaultReadMs;
    int64_t v = 0;
    if (parseInt(setting(L"OSENV.QOVTEST_READ_MS", ""), &v) && v > 0) readMs = v;
    p.ch->setOption(p.ch, QOVG_OPT_READ_TIMEOUT, readMs);
    std::string text;
    const std::string scriptPath = setting(L"OSENV.QOVTEST_SCRIPT", "");
    Script sc;
    if (scriptPath.empty() || !readFile(scriptPath, &text)) sc.error = "the script cannot be read: " + scriptPath;
    else sc = parseScript(text);
    if (!sc.error.empty()) {
        note(&p, "SCRIPT ERROR " + sc.error);
        std::fprintf(stderr, "scripted General: %s\n", sc.error.c_str());
        p.t->abort(p.t->commWorld, kAbortCode);
        return 1;
    }
    p.buf.resize(static_cast<size_t>(kChunk));
    play(&p, sc);
    note(&p, "END");
    return 0;
}

/*
** A Captain has nothing to do in a scripted run, but for Captain 0 of a
** script with "kill captain": it waits for the General's word and dies of
** SIGKILL (under mpiexec only: in one process it would end the client).
*/
extern "C" QOV_EXPORT int32_t gridmain(void*, int32_t rank) {
    GridFunctionSlots* t = gridstuff;
    if (t == nullptr || rank != 0) return 0;
    std::string text;
    const std::string scriptPath = setting(L"OSENV.QOVTEST_SCRIPT", "");
    if (scriptPath.empty() || !readFile(scriptPath, &text)) return 0;
    const Script sc = parseScript(text);
    bool dies = false;
    for (const Item& it : sc.items) dies = dies || it.op == Op::KillCaptain;
    if (!dies) return 0;
    int32_t word = 0;
    t->recv(&word, 1, t->typeInt32, t->generalRank, kKillTag, t->commWorld, nullptr);
    raise(SIGKILL);
    return 1;
}
