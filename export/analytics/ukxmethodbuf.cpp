/*
** The method-code text: its buffer and the line rules of method sources
** and generated functions.
*/
#include <cstring>

#include "ukxmethods.h"

namespace {

/* Room for need bytes: 0, or UKX_CODE_NOMEM with the buffer failed for good. */
int32_t reserve(MethodCodeBuffer* b, uint64_t need) {
    // Failure sticks: after one failed allocation, or without a pool, every later call ends here,
    // so a text with a gap in it cannot go on growing.
    if (b->failed != 0 || b->pool == nullptr) {
        b->failed = 1;
        return UKX_CODE_NOMEM;
    }
    if (need <= b->capacity) return 0;
    uint64_t want = b->capacity * 2 > need ? b->capacity * 2 : need;
    // At least doubles the room, then rounds up to a whole number of steps; with a step of 100,
    // 250 would become 300.
    want = (want + UKX_CODE_STEP - 1) / UKX_CODE_STEP * UKX_CODE_STEP;
    void* p = b->data == nullptr ? b->pool->alloc(b->pool, want, 0) : b->pool->realloc(b->pool, b->data, want, 0);
    if (p == nullptr) {
        b->failed = 1;
        b->capacity = 0;
        return UKX_CODE_NOMEM;
    }
    b->data = static_cast<char*>(p);
    b->capacity = want;
    ++b->growths;
    return 0;
}

// Strips spaces only; a tab at the end stays.
int64_t withoutTrailingBlanks(const char* t, int64_t n) {
    while (n > 0 && t[n - 1] == ' ') --n;
    return n;
}

}  // namespace

extern "C" {

int32_t ukxCodeAppendLine(MethodCodeBuffer* b, const char* text, int64_t n) {
    // Bad arguments are refused without marking the buffer failed.
    if (n < 0 || (text == nullptr && n > 0)) return UKX_CODE_NOMEM;
    // One byte for the newline and one spare, so a terminator right after needs no growth: "abc"
    // in an empty buffer reserves 5, uses 4 and leaves 1.
    if (int32_t st = reserve(b, b->length + static_cast<uint64_t>(n) + 2); st != 0) return st;
    if (n > 0) std::memcpy(b->data + b->length, text, static_cast<size_t>(n));
    b->length += static_cast<uint64_t>(n);
    b->data[b->length++] = '\n';
    return 0;
}

int32_t ukxCodeTerminate(MethodCodeBuffer* b) {
    if (int32_t st = reserve(b, b->length + 1); st != 0) return st;
    // The zero byte counts in length, so this comes once, after the last line.
    b->data[b->length++] = '\0';
    return 0;
}

int32_t ukxCodeAppendMethod(MethodCodeBuffer* b, const RiskMethod* m) {
    if (m == nullptr) return 0;
    for (int32_t i = 0; i < m->lineCount; ++i) {
        const char* t = m->lines[i].text;
        // A line without text or with no positive length counts as empty and still gives a
        // newline.
        const int64_t n = t != nullptr && m->lines[i].length > 0 ? m->lines[i].length : 0;
        int64_t k = 0;
        while (k < n && t[k] == ' ') ++k;
        // Drops a line whose first non-blank is an asterisk; other lines keep their leading
        // blanks.
        if (k < n && t[k] == '*') continue;
        if (int32_t st = ukxCodeAppendLine(b, t, withoutTrailingBlanks(t, n)); st != 0) return st;
    }
    return 0;
}

int32_t exportReferencedFunctionsUkx(RiskGenProgram* program, MethodCodeBuffer* b, int32_t* notExportable) {
    if (program == nullptr) return 0;
    // Each exported function sets its own context below, so the caller's is put back at the end,
    // on failure too.
    void* current = program->currentFunction;
    if (program->protoRefs != nullptr && notExportable != nullptr) *notExportable = 1;
    int32_t st = 0;
    for (RiskGenFunction* f = program->functions; st == 0 && f != nullptr; f = f->next) {
        if ((f->flags1 & 0x40) == 0) continue;
        // Tested before the 0x0B bits, so a function with both kinds set is still reported, not
        // silently skipped.
        if ((f->flags2 & 0x40) != 0) {
            if (notExportable != nullptr) *notExportable = 1;
            continue;
        }
        if ((f->flags2 & 0x0B) != 0) continue;
        program->currentFunction = f->context;
        RiskGenLines it{};
        for (const char* line = cmpgfsrc(&it, f); st == 0 && line != nullptr; line = cmpgsrc(&it)) {
            const auto n = static_cast<int64_t>(std::strlen(line));
            // Empty lines are left out here, unlike in methods, but a line of blanks alone still
            // gives a bare newline.
            if (n > 0) st = ukxCodeAppendLine(b, line, withoutTrailingBlanks(line, n));
        }
    }
    program->currentFunction = current;
    return st;
}

}  // extern "C"
