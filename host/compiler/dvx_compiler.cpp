/*
** The compiler object of dorvex and the extension record that hands out
** its operation table: journals, the compiler objects of each host task,
** creation and destruction, program text and methods, and the table
** itself. Its symbols, per-slot storage and program data vectors,
** registration and call object, and slots, runs and execution interface
** are in dvx_compiler_symbols, _storage, _calls and _exec.cpp.
** Loaded by name through the kernel's registry of built-in extensions.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>

#include "dvx_compiler_internal.h"

namespace dvx {

// Turns UTF-8 into one wide character per code point. The lead byte picks the length, and each
// following byte gives its low six bits: C3 A9 is (0x03 << 6) | 0x29 = 0xE9. Following bytes are
// masked, not checked for being continuation bytes, so the result is only as good as the input's
// encoding.
std::wstring widen(const std::string& s) {
    std::wstring w;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t cp = b;
        size_t n = 1;
        // The index test comes before the reads: a lead byte is taken as such only when the bytes
        // it needs still lie inside the string.
        if (b >= 0xF0 && i + 3 < s.size()) {
            cp = (b & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
            n = 4;
        } else if (b >= 0xE0 && i + 2 < s.size()) {
            cp = (b & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
            n = 3;
        } else if (b >= 0xC0 && i + 1 < s.size()) {
            cp = (b & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu);
            n = 2;
        } else if (b >= 0x80) {
            // A byte above 0x7F that no branch above took, such as a stray continuation byte or a
            // lead byte at the very end, becomes U+FFFD. Since n is still 1, decoding goes on with
            // the next byte.
            cp = 0xFFFD;
        }
        w.push_back(static_cast<QOVChar>(cp));
        i += n;
    }
    return w;
}

// Gives the upper-case form under which names are compared. The name needs no terminating zero,
// but len must not be negative, as it is cast to size_t unchecked.
std::string keyOf(const char* name, int64_t len) {
    std::string k(name, size_t(len));
    upcase(&k);
    return k;
}

// Accepts 1 to 256 bytes without a zero byte, blank or semicolon. Null and the length are tested
// first, so the loop reads nothing for a rejected pointer or size.
bool validName(const char* name, int64_t len) {
    if (name == nullptr || len <= 0 || len > 256) return false;
    for (int64_t i = 0; i < len; ++i)
        if (name[i] == 0 || name[i] == ' ' || name[i] == ';') return false;
    return true;
}

/* ------------------------------------------------------ Journals */

void journalLine(QOVJournal* j, int32_t level, const std::string& text) {
    // A journal that is absent or has no writer drops the line silently, so callers need not test
    // for one.
    if (j == nullptr || j->writeLine == nullptr) return;
    std::wstring w = widen(text);
    // The length passed is that of the converted text in wide characters, which is smaller than
    // the byte count as soon as the text holds multi-byte characters.
    j->writeLine(j, level, w.c_str(), int64_t(w.size()));
}

// Keeps the error for opLastError and also writes it to the compile journal. There is room for one
// error only: a later call replaces the earlier one, while the journal shows both.
void compileError(Compiler* c, int32_t line, int32_t col, const std::string& msg) {
    c->hasErr = true;
    c->lastErr.line = line;
    c->lastErr.col = col;
    c->lastErr.message = msg;
    journalLine(c->cjournal, QOV_LVL_ERROR,
                "Line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + msg);
}

/* ===================================================== Operations */

/* ------------------------------------------------ Compilers per host task */

/* Compiler objects not yet destroyed, linked through Compiler::liveNext; one list per process. */
std::mutex gLiveMu;
// The functions below take gLiveMu before they follow or change this pointer or the links behind
// it.
Compiler* gLive = nullptr;

// Puts the object at the head of the list. It uses the link inside the object itself, so nothing
// is allocated and an object may be entered only once.
void liveEnter(Compiler* c) {
    std::lock_guard<std::mutex> g(gLiveMu);
    c->liveNext = gLive;
    gLive = c;
}
// Walks the addresses of the links rather than the objects, so the head and a later entry are
// unlinked in the same way. An object that was never entered changes nothing; opCreate depends on
// this when it destroys a half-built compiler.
void liveLeave(Compiler* c) {
    std::lock_guard<std::mutex> g(gLiveMu);
    for (Compiler** p = &gLive; *p != nullptr; p = &(*p)->liveNext)
        if (*p == c) {
            *p = c->liveNext;
            break;
        }
}
// Answers 1 while some live compiler was created for this task. The record is only tested for
// null: the list is shared by the process, so compilers created through another record count too.
int32_t taskInUse(ExtensionRec* ext, void* task) {
    if (ext == nullptr || task == nullptr) return 0;
    std::lock_guard<std::mutex> g(gLiveMu);
    for (const Compiler* c = gLive; c != nullptr; c = c->liveNext)
        if (c->params.task == task) return 1;
    return 0;
}

/* ---------------------------------------------------- Compiler object */

/* Whether native code is on: the setting "OSENV.DORVEX_JIT" turns it off with 0, OFF or NO. */
bool jitSetting(QOVHandle* h) {
    static const QOVChar kName[] = L"OSENV.DORVEX_JIT";
    QOVChar buf[8];
    // The size goes in as bytes, not characters, and is read back as bytes, which is why the loop
    // below divides it by the character size.
    int64_t size = sizeof buf;
    // Without a lookup function, or when the lookup fails, native code stays on.
    if (h->qovNameValueGet == nullptr ||
        h->qovNameValueGet(h, kName, int64_t(wcslen(kName)), QOV_NV_TEXT, buf, &size) != QOV_OK)
        return true;
    std::string v;
    for (int64_t i = 0; i < size / int64_t(sizeof(QOVChar)); ++i) {
        QOVChar ch = buf[i];
        if (ch == L' ') continue;
        // Upper-cases ASCII letters and turns anything beyond ASCII into '?'. Blanks were skipped
        // above, so " off " is compared as "OFF".
        v += ch >= L'a' && ch <= L'z' ? char(ch - 32) : char(ch < 128 ? ch : '?');
    }
    // Only these three exact words switch native code off; another value, an empty one included,
    // leaves it on.
    return !(v == "0" || v == "OFF" || v == "NO");
}

// Builds a compiler with its pool and one Exec per slot, and returns null on a bad argument or a
// failed allocation. The object joins the live list as the last step, so taskInUse does not see
// one that is still being built.
DvxCompiler* opCreate(ExtensionRec* ext, const DvxCreateParams* p, void* executor) noexcept {
    if (ext == nullptr || p == nullptr) return nullptr;
    auto* x = reinterpret_cast<DorvexPriv*>(ext);
    // The record must carry this very table and a host handle, both of which the factory sets; the
    // cast above is meaningful only then.
    if (x->pub.api != &kApi || x->h == nullptr) return nullptr;
    if (p->slotCount < 1 || p->slotCount > 4096) return nullptr;
    auto* c = new (std::nothrow) Compiler;
    if (c == nullptr) return nullptr;
    c->api = &kApi;
    c->h = x->h;
    c->ext = ext;
    c->executor = executor;
    c->params = *p;
    // Without a compile journal of its own the compiler reports to the host's default journal.
    // This is set before the pool is made, as the pool is given the same journal.
    c->cjournal = p->compileJournal ? p->compileJournal : x->h->defaultJournal;
    c->slotCount = p->slotCount;
    c->jit = jitSetting(x->h);
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    c->pool = x->h->qovPoolCreate(x->h, &pp, L"Dorvex Compiler Pool", c->cjournal);
    if (c->pool == nullptr) {
        // Nothing but the object itself exists at this point, so a plain delete is enough.
        // Failures after this one must go through destroy, which also releases the pool.
        delete c;
        return nullptr;
    }
    c->consts.reserve(4096);
    // Later constants are appended behind these eight entries, so their offsets start at 8 and
    // never collide with 0.
    c->consts.resize(8, 0); /* offset 0 stays unused */
    c->scopeWord = c;
    for (int32_t i = 0; i < p->slotCount; ++i) {
        auto e = std::unique_ptr<Exec>(new (std::nothrow) Exec);
        if (!e) {
            // Destroy releases the pool and the slots made so far. It accepts the object because
            // api was set early on.
            kApi.destroy(reinterpret_cast<DvxCompiler*>(c));
            return nullptr;
        }
        e->owner = c;
        e->slot = i;
        c->execs.push_back(std::move(e));
    }
    refreshBases(c);
    liveEnter(c);
    return reinterpret_cast<DvxCompiler*>(c);
}

// Tears down in the order of dependence: object instances first, found through the slots' storage,
// then each slot's journal and pool, then the compiler's pool, and the object last. Null or an
// object that does not carry this table is refused.
QovStatus opDestroy(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || c->api != &kApi) return QOV_S_BADARG;
    nativeFinish(c);
    for (auto& e : c->execs) {
        for (const Chunk& ch : c->chunks)
            for (Symbol* s : ch.syms)
                if (s->objClass != nullptr && e->own.size() > ch.seg && e->own[ch.seg] != nullptr) {
                    // Each slot holds its own instance pointer, at the symbol's offset within that
                    // slot's copy of the segment. The test above skips slots whose storage for
                    // this segment was never made, and a null pointer means no instance was
                    // created there.
                    void* inst = *reinterpret_cast<void**>(e->own[ch.seg] + s->ref.off);
                    if (inst != nullptr && s->objClass->destroy) s->objClass->destroy(s->objClass->context, inst);
                }
        if (e->ownJournal) e->ownJournal->destroy(e->ownJournal);
        if (e->pool) e->pool->destroy(e->pool);
    }
    if (c->pool) c->pool->destroy(c->pool);
    liveLeave(c);
    c->api = nullptr;
    delete c;
    return QOV_OK;
}

QovStatus opSetupLibrary(DvxCompiler* cc) noexcept {
    return C(cc) == nullptr ? QOV_S_BADARG : QOV_OK; /* the built-in library is static */
}

// Prepares the slots in order and stops at the first failure; those before it stay prepared.
QovStatus opSetupSlots(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    for (auto& e : c->execs) {
        QovStatus st = prepareExec(e.get());
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

// DVX_MODE_REPEATS is the one mode accepted, and any nonzero value turns it on.
QovStatus opSetMode(DvxCompiler* cc, int32_t mode, int32_t on) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || mode != DVX_MODE_REPEATS) return QOV_S_BADARG;
    c->repeatsOk = on != 0;
    return QOV_OK;
}

/* --------------------------------------------------------- Program */

/* Appends text as whole lines, the first at spot (line 0: the text's own lines). */
QovStatus pushLines(Compiler* c, const char* text, int64_t len, FileSpot spot) {
    if (c == nullptr || text == nullptr || len < 0) return QOV_S_BADARG;
    c->pending.append(text, size_t(len));
    // The added newline keeps two pushes from sharing a line, even when the first one ends without
    // a newline.
    c->pending.push_back('\n');
    c->pendingSpots.push_back(spot);
    int32_t next = spot.line;
    for (int64_t i = 0; i < len; ++i)
        if (text[i] == '\n') c->pendingSpots.push_back(spot.line > 0 ? FileSpot{++next, 0} : FileSpot{});
    return QOV_OK;
}

QovStatus opPushText(DvxCompiler* cc, const char* text, int64_t len) noexcept {
    return pushLines(C(cc), text, len, FileSpot{});
}

QovStatus opPushTextAt(DvxCompiler* cc, const char* text, int64_t len, int32_t line, int32_t column) noexcept {
    if (line < 1 || column < 1) return QOV_S_BADARG;
    return pushLines(C(cc), text, len, FileSpot{line, column - 1});
}

// Queues a method body whose name and kind come from the caller instead of from program text. Both
// strings are copied, and parsing waits for the next parsePending.
QovStatus opPushBody(DvxCompiler* cc, const char* name, int64_t nameLen, int32_t kind, const char* body,
                     int64_t bodyLen) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || !validName(name, nameLen) || body == nullptr || bodyLen < 0 || kind < 0 || kind > 20)
        return QOV_S_BADARG;
    std::string header(name, size_t(nameLen));
    // The kind is appended as exactly two digits, so "Calc" with kind 7 is stored as "Calc07". The
    // fixed width lets parsePending split it again even if the name itself ends in digits; the
    // limit of 20 keeps it to two.
    header.push_back(char('0' + kind / 10));
    header.push_back(char('0' + kind % 10));
    c->pendingBodies.emplace_back(header, std::string(body, size_t(bodyLen)));
    return QOV_OK;
}

// Collects the whole item before pushing it, so a read that fails midway adds nothing to the
// program.
QovStatus opPushPrototype(DvxCompiler* cc, QoveitemItem* item) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || item == nullptr || item->read == nullptr) return QOV_S_BADARG;
    std::string text;
    char buf[16384];
    while (item->position < item->size) {
        int64_t left = item->size - item->position;
        // Asks for at most one buffer at a time: 40000 bytes are requested as 16384, 16384 and
        // 7232 if each read is filled.
        int32_t want = int32_t(left < int64_t(sizeof buf) ? left : int64_t(sizeof buf));
        int32_t status = 0;
        // The loop is driven by item->position, which is not advanced here, so read has to move
        // it. A read that delivers nothing counts as a failure, which also keeps the loop from
        // spinning.
        int32_t got = item->read(item, buf, want, nullptr, &status);
        if (status != 0 || got <= 0) return QOV_S_FAILED;
        text.append(buf, size_t(got));
    }
    return opPushText(cc, text.data(), int64_t(text.size()));
}

/* Parses every pending text and body into units; methods get their records. */
QovStatus parsePending(Compiler* c) {
    // New units are gathered here and reach c->parsedUnits only after registration, declaration
    // and site checks have all succeeded.
    std::vector<std::unique_ptr<ParsedUnit>> units;
    if (!c->pending.empty()) {
        ParseError err;
        std::string text;
        // Takes the text out of the compiler before parsing, so text with a syntax error is not
        // parsed again by the next call.
        text.swap(c->pending);
        /* a map only where some line lies in a method file */
        std::shared_ptr<const LineMap> lines;
        for (const FileSpot& f : c->pendingSpots)
            if (f.line > 0) {
                lines = std::make_shared<const LineMap>(std::move(c->pendingSpots));
                break;
            }
        // Needed on both paths: it drops spots that made no map, and it puts the vector back into
        // a known empty state after the move.
        c->pendingSpots.clear();
        if (!parseText(text, false, &units, &err, lines)) {
            compileError(c, err.line, err.col, err.message);
            // A syntax error in the text discards the queued bodies as well, so the next call
            // starts with nothing pending.
            c->pendingBodies.clear();
            return DVX_S_SYNTAX;
        }
    }
    // Each body is parsed on its own, so an error's line and column count from the start of that
    // body, not from the pushed text.
    for (auto& b : c->pendingBodies) {
        ParseError err;
        std::vector<std::unique_ptr<ParsedUnit>> one;
        if (!parseText(b.second, true, &one, &err)) {
            compileError(c, err.line, err.col, err.message);
            c->pendingBodies.clear();
            return DVX_S_SYNTAX;
        }
        ParsedUnit* u = one[0].get();
        const std::string& h = b.first;
        // Splits the header made by opPushBody: "Calc07" gives the raw name "Calc" and, from the
        // last two digits, kind 0 * 10 + 7 = 7. The raw spelling is kept next to the upper-case
        // name.
        u->raw = h.substr(0, h.size() - 2);
        u->name = u->raw;
        upcase(&u->name);
        u->methodKind = (h[h.size() - 2] - '0') * 10 + (h[h.size() - 1] - '0');
        u->line = 1;
        u->col = 1;
        units.push_back(std::move(one[0]));
    }
    c->pendingBodies.clear();
    if (!registerParsedMethods(c, units)) return DVX_S_SEMANTIC;
    /* declarations, then the call sites and their checks: what they mark, declare and attach
    ** exists before the host's post-parse steps */
    QovStatus st = declareUnits(c, units);
    if (st == QOV_OK) {
        c->refused = false;
        st = resolveSites(c, units);
    }
    if (st != QOV_OK) return st;
    for (auto& u : units) c->parsedUnits.push_back(std::move(u));
    return QOV_OK;
}

/* Compiles what has been parsed and makes its storage; used after code was generated once. */
QovStatus compileNow(Compiler* c) {
    // Expects the pending text to have been through parsePending already; both callers see to
    // that.
    c->refused = false;
    QovStatus st = generateUnits(c);
    c->checkedSites.clear(); /* their units are compiled or dropped */
    // Runs before the status is looked at, so text constants are fixed up after a failed
    // generation too.
    fixTextConsts(c);
    if (st != QOV_OK) return st;
    if (!sealChunks(c)) return QOV_S_NOMEM;
    return QOV_OK;
}

// Parses what was pushed so far. Only success sets c->parsed, which opGenerate requires and which
// makes opSubmit parse at once.
QovStatus opParse(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    c->hasErr = false;
    QovStatus st = parsePending(c);
    if (st != QOV_OK) return st;
    c->parsed = true;
    return QOV_OK;
}

// What happens to the text depends on how far the compiler has come: before opParse it is only
// queued, after opParse it is parsed at once, and after the first opGenerate it is compiled as
// well.
QovStatus opSubmit(DvxCompiler* cc, const QOVChar* text, int64_t len) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || text == nullptr || len < 0) return QOV_S_BADARG;
    std::string u8;
    if (!qovh_wide_to_utf8(text, len, &u8)) return QOV_S_BADARG;
    QovStatus st = opPushText(cc, u8.data(), int64_t(u8.size()));
    if (st != QOV_OK || !c->parsed) return st;
    st = parsePending(c);
    if (st != QOV_OK) return st;
    if (c->generatedOnce) return compileNow(c);
    return QOV_OK;
}

// Gives storage to symbols that have none yet, seals the chunks and then prepares each slot. The
// slots come last because their storage follows from the sealed layout.
QovStatus opAllocate(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    // An alias is passed over because it stands for its target, which is placed in its own right.
    for (auto& s : c->symbols)
        if (s->alias == nullptr && !s->placed && !symPlace(c, s.get())) return QOV_S_NOMEM;
    if (!sealChunks(c)) return QOV_S_NOMEM;
    for (auto& e : c->execs) {
        QovStatus st = prepareExec(e.get());
        if (st != QOV_OK) return st;
    }
    c->allocated = true;
    return QOV_OK;
}

QovStatus opGenerate(DvxCompiler* cc, const char* listFile, int32_t write, int32_t keep) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    // Refused until a parse has succeeded. Text pushed since then is still picked up by the
    // parsePending below.
    if (!c->parsed) return DVX_S_ORDER;
    c->hasErr = false;
    QovStatus st = parsePending(c);
    if (st != QOV_OK) return st;
    st = compileNow(c);
    if (st != QOV_OK) return st;
    /* every numeric array gets its layout now: the slots' threads only read layouts from here on */
    for (const auto& sym : c->symbols)
        if (sym->alias == nullptr && sym->type == 'n' && sym->shape == 'a' && sym->placed && sym->arrayId < 0 &&
            arrayFor(c, sym.get()) < 0)
            return DVX_S_SEMANTIC;
    // compileNow has sealed once already; this second pass takes in what the array layouts above
    // may have added.
    if (!sealChunks(c)) return QOV_S_NOMEM;
    nativeCompile(c);
    // From here on opSubmit compiles new text straight away. The flag is set before the listing is
    // written, so a failed listing does not undo the generated code.
    c->generatedOnce = true;
    if (listFile != nullptr && write != 0) {
        /* the listing names each unit's run form as it runs from now on: its native code's compile,
        ** begun on a thread of its own, is waited for */
        nativeWait(c);
        /* the listing is the host user's alone (0600, never through a link); hidden methods stay out */
        const int fd = open(listFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return QOV_S_FAILED;
        // The mode given to open applies only to a file it creates; fchmod gives an existing file
        // the same 0600 before anything is written.
        FILE* f = fchmod(fd, 0600) == 0 ? fdopen(fd, "w") : nullptr;
        if (f == nullptr) {
            // Without a stream the descriptor still belongs to this function; once fdopen
            // succeeds, fclose closes it.
            close(fd);
            return QOV_S_FAILED;
        }
        // Indexed like c->units. A method may own several blocks, and each one is marked, so no
        // part of a hidden method is listed.
        std::vector<bool> hidden(c->units.size(), false);
        for (const auto& m : c->methods)
            if (m->hidden)
                for (int32_t b : m->blocks)
                    if (b >= 0 && size_t(b) < hidden.size()) hidden[size_t(b)] = true;
        bool ok = true;
        for (size_t i = 0; i < c->units.size(); ++i) {
            if (hidden[i]) continue;
            std::string t = disassemble(c, c->units[i]);
            // After a short write ok stays false and the remaining units are no longer written.
            ok = ok && std::fwrite(t.data(), 1, t.size(), f) == t.size();
        }
        // fclose stands first so that it runs even after a failed write. Its result counts because
        // buffered data may fail to reach the file only at this point.
        ok = std::fclose(f) == 0 && ok;
        if (!ok) return QOV_S_FAILED;
    }
    if (keep == 0) c->keptUnits.clear();
    return QOV_OK;
}

QovStatus opSetFormatXml(DvxCompiler* cc, const QOVChar* text, int64_t len) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || text == nullptr || len < 0) return QOV_S_BADARG;
    std::string u8;
    if (!qovh_wide_to_utf8(text, len, &u8)) return QOV_S_BADARG;
    // Stored only after the conversion has succeeded, so text that cannot be converted leaves the
    // earlier value in place.
    c->formatXml = u8;
    return QOV_OK;
}

DvxMethod* opMethodByName(DvxCompiler* cc, const char* name, int64_t len) noexcept {
    // The filter accepts every method, so hidden ones are found by name too.
    return unitByName<DvxMethod>(cc, &Compiler::methods, name, len, [](const Method&) { return true; });
}

DvxMethod* opFirstMethod(DvxCompiler* cc) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || c->methods.empty()) return nullptr;
    return reinterpret_cast<DvxMethod*>(c->methods.front().get());
}

// Finds the given method by its address and returns the one behind it in c->methods. Each step
// searches from the front. The last method, or one that is not in this compiler, gives null, which
// ends a walk begun with opFirstMethod.
DvxMethod* opNextMethod(DvxCompiler* cc, DvxMethod* mm) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr || mm == nullptr) return nullptr;
    for (size_t i = 0; i + 1 < c->methods.size(); ++i)
        if (reinterpret_cast<DvxMethod*>(c->methods[i].get()) == mm)
            return reinterpret_cast<DvxMethod*>(c->methods[i + 1].get());
    return nullptr;
}

// The returned text belongs to the method and is not a copy, so it must not be freed or used after
// the method is gone.
const char* opMethodName(DvxMethod* mm, int32_t* len) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    if (m == nullptr) return nullptr;
    if (len) *len = int32_t(m->name.size());
    return m->name.c_str();
}

int32_t opMethodKind(DvxMethod* mm) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    return m ? m->kind : -1;
}

// Answers 1 if the method may assign the variable, 0 if not, and -1 for a missing method or name.
// It tries the cheap test by name first and goes through the symbols only when that finds nothing.
int32_t opMethodAssigns(DvxMethod* mm, const char* name, int64_t len) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    if (m == nullptr || name == nullptr || len <= 0) return -1;
    while (len > 0 && (name[len - 1] == ' ' || name[len - 1] == 0)) --len;
    // Trailing blanks and zero bytes were trimmed above, so a padded name matches; one made of
    // nothing else is a bad argument, not a "no".
    if (len == 0) return -1;
    // This flag stands for every variable, so the answer is 1 even for a name that no symbol has.
    if (m->assignsAny) return 1;
    std::string key(name, size_t(len));
    for (char& ch : key) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // The binary search needs m->assigns sorted and in upper case, like the key.
    if (std::binary_search(m->assigns.begin(), m->assigns.end(), key)) return 1;
    /* through the symbols: an alias assigns its target, an array the variables that are its elements */
    Symbol* asked = m->owner != nullptr ? symFind(m->owner, key) : nullptr;
    if (asked == nullptr) return 0;
    asked = symResolve(asked);
    // Both sides are resolved before comparing. If P is an alias of Q and the method assigns P,
    // asking for Q gives 1; if it assigns an array with the elements X1 and X2, asking for X2
    // gives 1.
    for (const std::string& a : m->assigns) {
        Symbol* s = symFind(m->owner, a);
        if (s == nullptr) continue;
        s = symResolve(s);
        if (s == asked) return 1;
        for (Symbol* e : s->elements)
            if (e != nullptr && symResolve(e) == asked) return 1;
    }
    return 0;
}

int32_t opMethodHidden(DvxMethod* mm) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    return m && m->hidden ? 1 : 0;
}

QovStatus opSetMethodHidden(DvxMethod* mm, int32_t hidden) noexcept {
    auto* m = reinterpret_cast<Method*>(mm);
    if (m == nullptr) return QOV_S_BADARG;
    // opGenerate reads this flag when it writes the listing, so a change affects later listings
    // only.
    m->hidden = hidden != 0;
    return QOV_OK;
}

const char* opCompilingMethod(DvxCompiler* cc, int32_t* len) noexcept {
    Compiler* c = C(cc);
    // An empty name means that no method is being compiled, and null is returned. Otherwise the
    // text is the compiler's own string, valid only until that string changes.
    if (c == nullptr || c->compiling.empty()) return nullptr;
    if (len) *len = int32_t(c->compiling.size());
    return c->compiling.c_str();
}

QovStatus opLastError(DvxCompiler* cc, int32_t* line, int32_t* column, char* buf, int64_t cap) noexcept {
    Compiler* c = C(cc);
    if (c == nullptr) return QOV_S_BADARG;
    // opParse and opGenerate clear the flag when they start, so an error from before them is no
    // longer reported.
    if (!c->hasErr) return DVX_S_NOTFOUND;
    if (line) *line = c->lastErr.line;
    if (column) *column = c->lastErr.col;
    if (buf != nullptr && cap > 0) {
        // Leaves room for the terminating zero: a message of 10 bytes with cap 8 is cut to 7 bytes
        // plus the zero, and cap 1 gives an empty string.
        size_t n = c->lastErr.message.size() < size_t(cap - 1) ? c->lastErr.message.size() : size_t(cap - 1);
        std::memcpy(buf, c->lastErr.message.data(), n);
        buf[n] = 0;
    }
    return QOV_OK;
}

// The entries are matched to the fields of DvxApi by position alone, so both must keep the same
// order; two swapped entries of the same signature would compile unnoticed. The table's address
// also serves as a mark: opCreate and opDestroy compare it to recognise their own objects.
const DvxApi kApi = {
    opCreate,
    opDestroy,
    opSetupLibrary,
    opSetupSlots,
    opSetMode,
    opPushText,
    opPushBody,
    opPushPrototype,
    opSubmit,
    opParse,
    opAllocate,
    opGenerate,
    opSetFormatXml,
    opMethodByName,
    opFirstMethod,
    opNextMethod,
    opMethodName,
    opMethodKind,
    opMethodHidden,
    opSetMethodHidden,
    opCompilingMethod,
    opLastError,
    opScope,
    opFindSymbol,
    opDeclareSymbol,
    opDeclareConstant,
    opSetCharLength,
    opAliasSymbol,
    opSetState,
    opStateTest,
    opSetMatrixCount,
    opSetArrayDimension,
    opDeclareArrayElement,
    opSetRuntimeRef,
    opSetArrayRef,
    opObjectInstance,
    opSetLink,
    opGetLink,
    opSetData,
    opGetData,
    opSymbolName,
    opSymbolType,
    opSymbolShape,
    opSymbolFlags,
    opNumAddress,
    opCharValue,
    opMatrixValue,
    opArrayElement,
    opFillArray,
    opCopyArray,
    opAssignText,
    opWriteBack,
    opDefinePdv,
    opBindNumeric,
    opBindCharacter,
    opBindArray,
    opSetPdvRow,
    opSetDataVectors,
    opSlotCount,
    opSlotHandle,
    opSlotOf,
    opPrepareSlot,
    opInitRunRec,
    opSlotPool,
    opSlotJournal,
    opCompileJournal,
    opSetDrawKey,
    opRegisterFunction,
    opRegisterClass,
    opRegisterMethod,
    opObjectName,
    opArgDesc,
    opSetArgMark,
    opArgNum,
    opArgText,
    opArgArray,
    opMakeArray,
    opArgMissingLiteral,
    opSetSiteData,
    opGetSiteData,
    opAssignResult,
    opCallName,
    opCallJournal,
    opRun,
    opQuickRun,
    opRunInit,
    opRunTerm,
    opFindFunction,
    opRunFunction,
    opLangFunction,
    opBindArrayArg,
    opCallFunction,
    opSetArrayDimensions,
    opArrayValue,
    opStopRuns,
    opNativeCode,
    opSetSlotLink,
    opSlotLink,
    opArrayElementSymbol,
    opFunctionParam,
    opNumAddresses,
    opSetSlotJournal,
    opArgArrayText,
    opBindResult,
    opBindResultText,
    opNumAddressesAt,
    opNumAddressesKept,
    opSlotTable,
    opRunFailure,
    opClearRunFailure,
    opPushTextAt,
    opSetReadOnly,
    opMethodAssigns,
    opSetDataVectorsKept,
    opLayoutWord,
};

// Reports 1.0.1. If one of the pointers is null, none of the numbers is written.
QovStatus versionOneZeroOne(ExtensionRec* rec, int64_t* major, int64_t* minor, int64_t* patch) {
    if (rec == nullptr || major == nullptr || minor == nullptr || patch == nullptr) return QOV_S_BADARG;
    *major = 1;
    *minor = 0;
    *patch = 1;
    return QOV_OK;
}

}  // namespace dvx

/* The factory of the built-in "dorvex": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_dorvex_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    // Asks for a record of the size of DorvexPriv, not of the public part alone, because the host
    // handle is kept in it as well. opCreate later refuses a record whose api or h is not set as
    // below.
    auto* x = reinterpret_cast<dvx::DorvexPriv*>(qovh_ext_record_new(h, j, L"Dorvex Pool", sizeof(dvx::DorvexPriv)));
    if (x == nullptr) return nullptr;
    x->pub.api = &dvx::kApi;
    x->pub.taskInUse = dvx::taskInUse;
    x->pub.base.GetVersion = dvx::versionOneZeroOne;
    x->h = h;
    return &x->pub.base;
}
