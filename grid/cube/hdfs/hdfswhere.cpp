/*
** WHERE clauses on table reads: the evaluator set up for one table
** handle, the clause's variables resolved against the columns of the
** block's header (stored tables, tested in place) or against the
** caller's column names (text tables, whose lines fill a WHERE buffer of
** 8-byte aligned values first).
*/
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "grid/cube/hdfs/hdfsreader_internal.h"
#include "qovext.h"
#include "qovjnl.h"

using namespace hdfsread;

namespace {

// Compiles a clause with the loadable evaluator, binds each variable it names to a place in
// memory, then tests rows one at a time. For a stored table that place is an offset in the row
// itself, and HdfsSetStoredWhere only records the clause, because binding needs a block's header.
// For a text table checkWhereForHadoop sets up at once, and the place is a slot in a buffer that
// is refilled before each test. All state sits in the read state's where member. The two test
// functions use the evaluator unchecked, so setupWhereHadoop must have succeeded first.
constexpr QovStatus kBadCall = 0x803FC009u;
constexpr QovStatus kNoMem = 0x803FC002u;
// As a double this bit pattern is a NaN. FillWhereBuffer stores it for a numeric field that is
// absent or is not wholly a number.
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
constexpr int32_t kNameBytes = 144; /* most bytes of a clause's variable name */

struct ResolveCtx {
    HdfsReadState* s;
};

/* The code points of a UTF-8 name (bytes that are not UTF-8 stand for themselves). */
std::vector<uint32_t> codePoints(const char* p, int32_t n) {
    // The bytes C3 A9 give extra 1, then C3 & 1F = 3, then (3 << 6) | 29 hex = E9, one code point.
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < n;) {
        const uint8_t c = static_cast<uint8_t>(p[i]);
        int32_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // A sequence cut off by the end of the name, which the limit of kNameBytes can cause, must
        // not read past n; its lead byte then counts as a character of its own.
        if (i + extra >= n) extra = 0;
        uint32_t v = extra == 0 ? c : c & (0x3F >> extra);
        for (int32_t k = 1; k <= extra; ++k) v = (v << 6) | (static_cast<uint8_t>(p[i + k]) & 0x3F);
        out.push_back(v);
        i += extra + 1;
    }
    return out;
}

/* Equal without regard to case and trailing blanks, on equal character counts. */
bool sameName(const std::vector<uint32_t>& a, const uint32_t* b, int32_t bn) {
    size_t an = a.size();
    while (an > 0 && a[an - 1] == ' ') --an;
    while (bn > 0 && b[bn - 1] == ' ') --bn;
    if (an != static_cast<size_t>(bn)) return false;
    for (size_t i = 0; i < an; ++i)
        if (towupper(static_cast<wint_t>(a[i])) != towupper(static_cast<wint_t>(b[i]))) return false;
    return true;
}

// The message goes to the caller's journal, not to the temporary one setupWhereHadoop creates;
// without a caller's journal nothing is reported.
void noColumn(HdfsReadState* s, const QovewhVar* v) {
    if (s->where.spec.journal == nullptr) return;
    const std::string name(v->name, static_cast<size_t>(std::min<int32_t>(std::max<int16_t>(v->nameLength, 0), 128)));
    qovlStatusToJnl(s->where.spec.journal, QOV_LVL_ERROR, HDFS_S_NOWHERECOLUMN, name.c_str());
}

// The callback that setupWhereHadoop passes to the evaluator's resolve. It writes the length,
// column number and offset into v, and the evaluator later finds the value at that offset from the
// pointer given to test. The first column whose name matches decides: when its type or length
// cannot be used, the search stops and the variable counts as having no column.
int32_t resolveWhere(void* ctx, QovewhVar* v) {
    HdfsReadState* s = static_cast<ResolveCtx*>(ctx)->s;
    if (v == nullptr || v->kind != QOVEWH_KIND_VARIABLE) return QOVEWH_NOTVAR;
    if (v->name == nullptr || v->nameLength <= 0) return QOVEWH_NOTVAR;
    const std::vector<uint32_t> name = codePoints(v->name, std::min<int32_t>(v->nameLength, kNameBytes));
    HdfsWhere& w = s->where;
    if (!s->csv) {
        const HdfsHeaderView& hv = w.view;
        if (w.header.empty() || hv.columnsEnd > static_cast<int32_t>(w.header.size())) return QOVEWH_NOTVAR;
        int32_t at = hv.columnsAt;
        for (int32_t k = 0; k < hv.columnCount; ++k) {
            HdfsColumnView c{};
            if (HdfsNextColumn(w.header.data(), &hv, &at, &c) != QOV_OK) break;
            // Header names are 4-byte characters at arbitrary byte positions, so they are copied
            // out before being compared as 32-bit values.
            std::vector<uint32_t> cn(static_cast<size_t>(c.nameBytes / 4));
            if (!cn.empty()) memcpy(cn.data(), c.name, cn.size() * 4);
            if (!sameName(name, cn.data(), static_cast<int32_t>(cn.size()))) continue;
            /* a numeric value is tested as a double of 8 bytes */
            if ((c.type != 2 && c.length != 8) || c.length <= 0 || c.length > INT16_MAX ||
                static_cast<int64_t>(c.offset) + c.length > hv.rowLength)
                break;
            // The sign carries the type: a character column of 20 bytes gives 20, a numeric one
            // gives -8, while valueLength stays positive in both cases.
            v->signedLength = static_cast<int16_t>(c.type == 2 ? c.length : -c.length);
            v->valueLength = static_cast<int16_t>(c.length);
            v->column = c.number;
            v->valueOffset = c.offset;
            // Counted for each variable resolved here, whereas the text table branch counts a
            // column once however often the clause names it.
            ++w.spec.resolvedCount;
            return QOVEWH_RESOLVED;
        }
        noColumn(s, v);
        return QOVEWH_NOCOLUMN;
    }
    // The names lie one after another, each ended by a zero character, so p must step over a name
    // even when it does not match.
    const QOVChar* p = w.spec.csvNames;
    for (int32_t n = 0; p != nullptr && n < w.spec.columnCount; ++n) {
        const size_t len = wcslen(p);
        std::vector<uint32_t> cn(p, p + len);
        p += len + 1;
        if (!sameName(name, cn.data(), static_cast<int32_t>(cn.size()))) continue;
        // Without a kind list a column is taken as character, and without a length list as 8 long.
        // Kind 1 is numeric and takes 8 bytes whatever length was given, since a double is stored.
        const int32_t kind = w.spec.csvKinds != nullptr ? w.spec.csvKinds[n] : 2;
        int32_t length = w.spec.csvLengths != nullptr ? w.spec.csvLengths[n] : 8;
        if (kind == 1) length = 8;
        if (length <= 0 || length > INT16_MAX) break;
        /* one entry per column: a column named twice keeps its place */
        auto known =
            std::find_if(w.resolved.begin(), w.resolved.end(), [n](const HdfsOutputColumn& e) { return e.field == n; });
        if (known == w.resolved.end()) {
            if (static_cast<int32_t>(w.resolved.size()) >= w.spec.columnCount) break;
            // The slot starts at the current buffer size, which then grows by the length rounded
            // up to 8. A number, a text of 20 and a number named in that order get offsets 0, 8
            // and 32, and the buffer ends at 40.
            w.resolved.push_back(HdfsOutputColumn{w.spec.bufferSize, length, n, kind});
            w.spec.bufferSize += (length + 7) / 8 * 8;
            ++w.spec.resolvedCount;
            // The push_back may have moved the vector's storage, so the iterator from the search
            // is no longer valid and is taken anew.
            known = w.resolved.end() - 1;
        }
        v->signedLength = static_cast<int16_t>(kind == 1 ? -length : length);
        v->valueLength = static_cast<int16_t>(length);
        // Column numbers given to the evaluator start at 1, while the field index kept in
        // w.resolved starts at 0.
        v->column = n + 1;
        v->valueOffset = known->offset;
        return QOVEWH_RESOLVED;
    }
    noColumn(s, v);
    return QOVEWH_NOCOLUMN;
}

}  // namespace

namespace hdfsread {

// Collected journal lines are passed to the caller's journal before the temporary one is
// destroyed, and the evaluator is destroyed before the extension that does it is released. Each
// pointer is cleared, so a second call does nothing more. The clause text and the resolved columns
// stay.
void releaseWhere(HdfsReadState* s) {
    HdfsWhere& w = s->where;
    if (w.journal != nullptr) {
        if (w.spec.journal != nullptr && w.journal->lineCount(w.journal) > 0)
            w.journal->transfer(w.journal, w.spec.journal, 1);
        w.journal->destroy(w.journal);
        w.journal = nullptr;
    }
    if (w.eval != nullptr && w.ext != nullptr) w.ext->destroyEval(w.eval);
    w.eval = nullptr;
    if (w.ext != nullptr) w.ext->base.release(&w.ext->base);
    w.ext = nullptr;
    w.ready = false;
}

QovStatus setupWhereHadoop(HdfsTableHandle* h, HdfsReadState* s, const HdfsWhereSpec* spec) {
    HdfsWhere& w = s->where;
    // Cleared before anything can fail, so a failed setup leaves no request pending.
    w.wanted = false;
    QOVHandle* k = Exported_QOVHandle;
    if (k == nullptr) return kBadCall;
    if (spec != &w.spec) w.spec = *spec;
    // The spec may be w.spec itself, with its text pointing into w.text. The local copy is taken
    // before w.text is assigned, and the pointer is then set to the new storage.
    const std::string text(w.spec.text != nullptr ? w.spec.text : "",
                           static_cast<size_t>(std::max(w.spec.textLength, 0)));
    w.text = text;
    w.spec.text = w.text.c_str();
    // The resolver adds to these counts and to w.resolved, so a repeated setup must start from
    // zero or its slots would begin at stale offsets.
    w.spec.resolvedCount = 0;
    w.spec.bufferSize = 0;
    w.resolved.clear();
    w.layout = s->layoutForm;
    /* the resolver reads the columns of a copy of the block's header, which stays when the block goes */
    if (!s->csv) {
        w.header = s->rows.headerBytes;
        w.view = s->rows.header;
    }
    if (s->csv && w.spec.columnCount == 0) w.spec.columnCount = s->csvColumns;
    if (w.ext == nullptr) w.ext = reinterpret_cast<QovewhExt*>(k->qovExtensionLoad(k, L"qovewh", 6, nullptr, nullptr));
    if (w.ext == nullptr) return kBadCall;
    QovewhOptions opt{};
    opt.flags = QOVEWH_OPT_CALLER;
    opt.optionValue = w.spec.optionValue;
    opt.encoding = s->csv || s->rows.header.encoding == 0 ? 62 : s->rows.header.encoding;
    if (w.spec.table != nullptr) {
        const uint32_t word[8] = {'I', 'N', 'M', 'E', 'M', 'O', 'R', 'Y'};
        memcpy(w.inMemory.word, word, sizeof word);
        w.inMemory.table = w.spec.table;
        w.inMemory.length = w.spec.tableLength;
        opt.inMemory = &w.inMemory;
    }
    const QOVJournalParams jp{};
    // A journal that cannot be created is not fatal: the clause is still compiled and resolved,
    // only without collected messages.
    if (k->qovJnlCreate(k, &jp, L"wherejnl", &w.journal) != QOV_OK) w.journal = nullptr;
    w.eval = w.ext->create(w.ext, &opt, w.journal);
    if (w.eval == nullptr) {
        releaseWhere(s);
        return kNoMem;
    }
    if (w.ext->compile(w.eval, w.text.data(), static_cast<int32_t>(w.text.size()), w.journal) != 0) {
        // The message must be written before releaseWhere, which hands the journal's lines to the
        // caller and destroys it.
        if (w.journal != nullptr)
            qovlStatusToJnl(w.journal, QOV_LVL_ERROR, HDFS_S_NOWHERECOMPILE, static_cast<int32_t>(w.text.size()),
                            w.text.c_str());
        releaseWhere(s);
        return HDFS_S_NOWHERECOMPILE;
    }
    ResolveCtx ctx{s};
    if (w.ext->resolve(w.eval, w.journal, resolveWhere, &ctx) != 0) {
        if (w.journal != nullptr)
            qovlStatusToJnl(w.journal, QOV_LVL_ERROR, HDFS_S_NOWHERERESOLVE, static_cast<int32_t>(w.text.size()),
                            w.text.c_str());
        releaseWhere(s);
        return HDFS_S_NOWHERERESOLVE;
    }
    // The size is known only after resolve has assigned the slots. A clause that names no column
    // still gets 8 bytes, so test receives a real pointer.
    if (s->csv) w.buffer.assign(static_cast<size_t>(std::max(w.spec.bufferSize, 8)), ' ');
    // FillWhereBuffer walks a line once from left to right and cannot go back, so the entries must
    // be in field order rather than in the order the clause names them. Each entry carries its own
    // offset, so sorting does not disturb the offsets already given to the evaluator.
    std::stable_sort(w.resolved.begin(), w.resolved.end(),
                     [](const HdfsOutputColumn& a, const HdfsOutputColumn& b) { return compareVarID(&a, &b) < 0; });
    (void)h;
    w.ready = true;
    return QOV_OK;
}

int32_t testStoredRow(HdfsReadState* s, const uint8_t* row) { return s->where.ext->test(s->where.eval, row); }

int32_t FillWhereBuffer(HdfsReadState* s, const uint8_t* d, int64_t line, int64_t end) {
    HdfsWhere& w = s->where;
    /* fields are split as the reader splits them: a delimiter inside double quotes is no field end */
    int64_t at = line;
    int32_t field = 0;
    bool ended = false;
    for (const HdfsOutputColumn& e : w.resolved) {
        while (!ended && field < e.field) {
            int64_t nx = -1;
            // No further field on this line: this entry and those after it are treated as absent.
            if (findNextField(s->delimiter, at, &nx, d, end) == 0) {
                ended = true;
                break;
            }
            at = nx;
            ++field;
        }
        const bool present = !ended && field == e.field && at < end && d[at] != '\n' && d[at] != '\r';
        uint8_t* into = w.buffer.data() + e.offset;
        // The member unused holds the column's kind as resolveWhere stored it; 1 is numeric.
        if (e.unused == 1) {
            uint64_t bits = kMissingBits;
            double v = 0;
            memcpy(&v, &bits, 8);
            if (present) {
                char buf[80];
                copyField(s->delimiter, reinterpret_cast<uint8_t*>(buf), d, at, 79, end);
                int32_t n = 79;
                while (n > 0 && (buf[n - 1] == ' ' || buf[n - 1] == '\t')) --n;
                buf[n] = 0;
                const char* from = buf;
                while (*from == ' ' || *from == '\t') ++from;
                char* endp = nullptr;
                const double x = strtod(from, &endp);
                // The number counts only when strtod stops at the closing zero, which is why
                // trailing blanks were cut. "12.5 " gives 12.5, while "12x" and a blank field keep
                // the missing value.
                if (*from != 0 && endp != nullptr && *endp == 0) v = x;
            }
            memcpy(into, &v, 8);
        } else if (present) {
            copyField(s->delimiter, into, d, at, e.length, end);
        } else {
            // Blanks overwrite what an earlier line left in the slot, which would otherwise be
            // tested as this line's value.
            memset(into, ' ', static_cast<size_t>(e.length));
        }
    }
    return 0;
}

// The buffer belongs to the read state and is overwritten for each line, so two lines of one read
// state cannot be tested at the same time.
int32_t testTextLine(HdfsReadState* s, const uint8_t* d, int64_t line, int64_t end) {
    FillWhereBuffer(s, d, line, end);
    return s->where.ext->test(s->where.eval, s->where.buffer.data());
}

}  // namespace hdfsread

// Acts on text tables only. A stored table, a null spec or a handle that already has an evaluator
// gives QOV_OK and changes nothing, so a first clause stays in force. A failed setup is also kept
// as the read state's status.
QovStatus checkWhereForHadoop(HdfsTableHandle* h, const HdfsWhereSpec* spec) {
    if (h == nullptr || h->reader == nullptr) return kBadCall;
    HdfsReadState* s = h->reader;
    if (spec == nullptr || !s->csv || s->where.eval != nullptr) return QOV_OK;
    const QovStatus st = setupWhereHadoop(h, s, spec);
    if (st != QOV_OK) s->status = st;
    return st;
}

QovStatus HdfsSetStoredWhere(HdfsTableHandle* h, const HdfsWhereSpec* spec) {
    if (h == nullptr || h->reader == nullptr) return kBadCall;
    if (spec == nullptr) return QOV_OK;
    HdfsReadState* s = h->reader;
    if (s->csv) return kBadCall;
    // A shallow copy: the text is duplicated next, but the journal and table pointers remain the
    // caller's and must still be valid when setup uses them.
    s->where.spec = *spec;
    s->where.text.assign(spec->text != nullptr ? spec->text : "", static_cast<size_t>(std::max(spec->textLength, 0)));
    s->where.spec.text = s->where.text.c_str();
    s->where.wanted = true;
    return QOV_OK;
}
