/*
** A scripted client of the grid for the tests: it writes what a client
** writes (int32, doubles, bytes, the options block by field) and expects
** what the General answers (status words, journal frames, counted
** records), keeping one transcript line per item read. The first item that
** does not come as expected stops the script with a line saying so.
*/
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "grid/control/ostreltypes.h"
#include "qov/grid.h"

namespace ostrelt {

class ScriptedClient {
public:
    explicit ScriptedClient(QovGridChannel* ch) : ch_(ch) {}

    bool ok() const { return st_ == QOV_OK && !broken_; }
    const std::string& transcript() const { return transcript_; }

    /* The index-th int32 written (0-based) goes out as value instead. */
    void corruptInt(int32_t index, int32_t value) {
        corruptAt_ = index;
        corruptValue_ = value;
    }
    /* int32 values written so far. */
    int32_t intsWritten() const { return ints_; }

    void writeInt(int32_t v) {
        if (ints_++ == corruptAt_) v = corruptValue_;
        write(&v, 4);
    }
    void writeDouble(double v) { write(&v, 8); }
    void writeBytes(const void* p, int64_t n) { write(p, n); }
    /* n characters of text, blank-padded or cut. */
    void writeChars(const char* text, int32_t n) {
        std::string s(text);
        s.resize(static_cast<size_t>(n), ' ');
        write(s.data(), n);
    }
    /* A text item: int32 length and the bytes. */
    void writeText(const std::string& s) {
        writeInt(static_cast<int32_t>(s.size()));
        write(s.data(), static_cast<int64_t>(s.size()));
    }
    void writeOptions(const OSTREL_OPTIONS& o) { write(&o, sizeof o); }
    /* One name-info record as the client sends it, without text. */
    void writeNameInfo(const char* name, uint8_t kind, const int32_t attr[5]) {
        writeChars(name, 32);
        write(&kind, 1);
        write(attr, 20);
        writeInt(0);
    }

    /* One status word; a different word stops the script. */
    int32_t expectWord(int32_t expected) {
        const int32_t w = readInt();
        if (!ok()) return w;
        line("word " + std::to_string(w));
        if (w != expected) fail("expected word " + std::to_string(expected));
        return w;
    }

    /* An int32 value, recorded with its label. */
    int32_t expectInt(const std::string& label) {
        const int32_t v = readInt();
        if (ok()) line(label + " " + std::to_string(v));
        return v;
    }

    /* n bytes, recorded by their count only. */
    std::string expectBytes(int64_t n, const std::string& label) {
        std::string b(static_cast<size_t>(n > 0 ? n : 0), '\0');
        if (n > 0) read(b.data(), n);
        if (ok()) line(label + " " + std::to_string(n) + " bytes");
        return b;
    }

    /* A journal frame: 8802, pieces, 0; each piece is one transcript line. */
    void expectJournal() {
        const int32_t w = readInt();
        if (!ok()) return;
        if (w != OSTREL_W_JOURNAL) {
            line("word " + std::to_string(w));
            fail("expected a journal frame");
            return;
        }
        int32_t pieces = 0;
        for (;;) {
            const int32_t n = readInt();
            if (!ok()) return;
            if (n == 0) break;
            if (n < 0 || n > OSTREL_JOURNAL_PIECE_MAX) {
                fail("journal piece of " + std::to_string(n) + " bytes");
                return;
            }
            std::string text(static_cast<size_t>(n), '\0');
            read(text.data(), n);
            if (!ok()) return;
            line("  | " + text);
            ++pieces;
        }
        line("journal " + std::to_string(pieces) + " lines");
    }

    void note(const std::string& text) { line(text); }
    /* Stop the script: what it was to send cannot be sent. */
    void stop(const std::string& why) { fail(why); }

    /* An int32 or n bytes read without a transcript line (long record streams). */
    int32_t readRawInt() { return readInt(); }
    std::string readRawBytes(int64_t n) {
        std::string b(static_cast<size_t>(n > 0 ? n : 0), '\0');
        if (n > 0) read(b.data(), n);
        return b;
    }

private:
    void write(const void* p, int64_t n) {
        if (ok()) st_ = ch_->write(ch_, p, n);
        if (st_ != QOV_OK && !broken_) fail("write failed");
    }
    void read(void* p, int64_t n) {
        if (ok()) st_ = ch_->read(ch_, p, n, nullptr);
        if (st_ != QOV_OK && !broken_) fail("read failed");
    }
    int32_t readInt() {
        static const uint32_t intmap[] = {qovgMapWord(QOVG_KIND_INT, 0, 0), 0};
        int32_t v = 0;
        if (ok()) st_ = ch_->read(ch_, &v, 4, intmap);
        if (st_ != QOV_OK && !broken_) fail("read failed");
        return v;
    }
    void line(const std::string& s) { transcript_ += s + "\n"; }
    void fail(const std::string& why) {
        broken_ = true;
        line("STOP: " + why);
    }

    QovGridChannel* ch_;
    QovStatus st_ = QOV_OK;
    bool broken_ = false;
    int32_t ints_ = 0;
    int32_t corruptAt_ = -1;
    int32_t corruptValue_ = 0;
    std::string transcript_;
};

}  // namespace ostrelt
