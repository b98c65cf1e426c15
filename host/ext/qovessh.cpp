/*
** qovessh, the host's remote commands: the host word of a command text
** checked, the ssh client (the setting OSENV.QOVESSH_PROGRAM, else "ssh")
** started through qovels by argument vector, and its output relayed line
** by line into the caller's journal. Registered as a built-in extension
** by the loader; layout in qov/ext/qovessh.h.
*/
#include "qov/ext/qovessh.h"

#include <new>
#include <string>
#include <vector>

#include "hostutil.h"
#include "qov/ext/qovels.h"

struct QovesshSession {
    std::string program;          /* the ssh client */
};

namespace {

constexpr size_t kProgramMax = 4096;

bool hostWordOk(const std::string& host) {
    if (host.empty() || host[0] == '-') return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

/* The setting's text as UTF-8, or "" when it is not set. */
std::string programSetting(QOVHandle* h) {
    static const QOVChar kName[] = L"OSENV.QOVESSH_PROGRAM";
    if (h == nullptr || h->qovNameValueGet == nullptr) return "";
    std::vector<QOVChar> buf(kProgramMax);
    int64_t bytes = static_cast<int64_t>(buf.size() * sizeof(QOVChar));
    if (h->qovNameValueGet(h, kName, static_cast<int64_t>(sizeof kName / sizeof kName[0] - 1), QOV_NV_TEXT,
                           buf.data(), &bytes) != QOV_OK ||
        bytes <= 0)
        return "";
    std::string out;
    if (!qovh_wide_to_utf8(buf.data(), bytes / static_cast<int64_t>(sizeof(QOVChar)), &out)) return "";
    return out;
}

/* Wide text of UTF-8 bytes; a byte that starts no valid sequence becomes U+FFFD. */
std::wstring fromUtf8(const std::string& in) {
    std::wstring out;
    for (size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        uint32_t cp = extra == 0 ? b : extra == 1 ? b & 0x1Fu : extra == 2 ? b & 0x0Fu : b & 0x07u;
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < in.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(in[i + static_cast<size_t>(k)]);
            ok = (c >> 6) == 2;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

void note(QOVJournal* j, const std::string& line) {
    if (j == nullptr) return;
    const std::wstring w = fromUtf8(line);
    j->writeLine(j, QOV_LVL_NOTE, w.data(), static_cast<int64_t>(w.size()));
}

QovStatus openSession(QovesshExt* x, QovesshSession** out) {
    if (out != nullptr) *out = nullptr;
    if (x == nullptr || out == nullptr) return QOV_S_BADARG;
    auto* s = new (std::nothrow) QovesshSession{};
    if (s == nullptr) return QOV_S_NOMEM;
    s->program = programSetting(x->handle);
    if (s->program.empty()) s->program = "ssh";
    *out = s;
    return QOV_OK;
}

QovStatus run(QovesshExt* x, QovesshSession* s, const char* command, int64_t len, QOVJournal* journal) {
    if (x == nullptr || s == nullptr || command == nullptr || len <= 0) return QOV_S_BADARG;
    const std::string text(command, static_cast<size_t>(len));
    const size_t blank = text.find(' ');
    const std::string host = text.substr(0, blank);
    const std::string remote = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    if (!hostWordOk(host) || remote.empty()) return QOV_S_BADARG;
    const std::string timeout = "ConnectTimeout=" + std::to_string(QOVESSH_CONNECT_SECONDS);
    const char* argv[] = {s->program.c_str(), "-o", "BatchMode=yes", "-o", timeout.c_str(), "--", host.c_str(),
                          remote.c_str()};
    auto* els = reinterpret_cast<QovelsExt*>(x->handle->qovExtensionLoad(x->handle, L"qovels", 6, nullptr, nullptr));
    if (els == nullptr) return QOV_S_FAILED;
    QovelsProcess* p = nullptr;
    QovStatus st = els->launchArgv(els, argv, static_cast<int32_t>(sizeof argv / sizeof argv[0]), 1, &p);
    if (st == QOV_OK) {
        p->closeInput(p);
        std::string line;
        char buf[4096];
        for (;;) {
            const int64_t n = p->read(p, buf, sizeof buf, nullptr);
            if (n <= 0) break;
            for (int64_t i = 0; i < n; ++i) {
                if (buf[i] == '\n') {
                    note(journal, line);
                    line.clear();
                } else {
                    line.push_back(buf[i]);
                }
            }
        }
        if (!line.empty()) note(journal, line);
        const int32_t code = p->wait(p);
        p->destroy(p);
        st = code == 0 ? QOV_OK : QOV_S_FAILED;
    } else if (st == QOV_S_BADARG) {
        st = QOV_S_FAILED;
    }
    x->handle->qovExtensionRelease(x->handle, &els->base);
    return st;
}

void closeSession(QovesshExt*, QovesshSession* s) { delete s; }

}  // namespace

/* The factory of the built-in "qovessh": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovessh_factory(QOVHandle* h, QOVJournal* j, void* /*callerData*/) {
    auto* x = reinterpret_cast<QovesshExt*>(qovh_ext_record_new(h, j, L"QovESsh Pool", sizeof(QovesshExt)));
    if (x == nullptr) return nullptr;
    x->openSession = openSession;
    x->run = run;
    x->closeSession = closeSession;
    x->handle = h;
    return &x->base;
}
