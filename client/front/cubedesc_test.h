/*
** Test helpers over a cube's descriptor file (an item store): its members
** in the order they were stored, and a copy of it without one member, so
** that a test can show which members a later step reads.
*/
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "qov/ext/qoveitem.h"
#include "testkit.h"

namespace cubedesc {

/* The members of the descriptor at path, in the order they were stored (none when it cannot be opened). */
inline std::vector<std::string> descriptorMembers(const std::filesystem::path& path) {
    std::vector<std::string> members;
    qovt::Kernel k;
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return members;
    const std::wstring w = path.wstring();
    int32_t st = 0;
    QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), 1, &st);
    if (s != nullptr) {
        std::wstring prev;
        QOVChar buf[QOVEITEM_NAME_MAX];
        int32_t len = 0;
        int32_t type = 0;
        while (x->nextMember(x, s, prev.c_str(), static_cast<int32_t>(prev.size()), buf, &len, &type) == 0) {
            prev.assign(buf, static_cast<size_t>(len));
            members.emplace_back(prev.begin(), prev.end());
        }
        x->closeStore(x, s);
    }
    x->unload(x);
    return members;
}

/* The bytes of the top-level item name of the descriptor at path (empty when it cannot be read). */
inline std::string memberBytes(const std::filesystem::path& path, const std::string& name) {
    std::string bytes;
    qovt::Kernel k;
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return bytes;
    const std::wstring w = path.wstring(), n(name.begin(), name.end());
    int32_t st = 0;
    QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
    QoveitemItem* it = s != nullptr ? x->openItem(x, s, n.c_str(), static_cast<int32_t>(n.size()), QOVEITEM_READ, &st) : nullptr;
    if (it != nullptr) {
        bytes.resize(static_cast<size_t>(it->size));
        int32_t rs = 0;
        if (!bytes.empty() && it->read(it, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr, &rs) != static_cast<int32_t>(bytes.size()))
            bytes.clear();
        it->close(it);
    }
    if (s != nullptr) x->closeStore(x, s);
    x->unload(x);
    return bytes;
}

/* Copies every member of from into to, sub-stores whole, but for the top-level member named skip. */
inline bool copyMembers(QoveitemExt* x, QoveitemStore* from, QoveitemStore* to, const std::wstring& skip) {
    std::wstring prev;
    QOVChar buf[QOVEITEM_NAME_MAX];
    int32_t len = 0, type = 0, st = 0;
    while (x->nextMember(x, from, prev.c_str(), static_cast<int32_t>(prev.size()), buf, &len, &type) == 0) {
        prev.assign(buf, static_cast<size_t>(len));
        if (prev == skip) continue;
        if (type == QOVEITEM_MEMBER_STORE) {
            QoveitemStore* a = x->openStore(x, from, prev.c_str(), len, QOVEITEM_READ, &st);
            QoveitemStore* b = x->openStore(x, to, prev.c_str(), len, QOVEITEM_CREATE, &st);
            const bool ok = a != nullptr && b != nullptr && copyMembers(x, a, b, L"");
            if (b != nullptr) x->closeStore(x, b);
            if (a != nullptr) x->closeStore(x, a);
            if (!ok) return false;
            continue;
        }
        QoveitemItem* a = x->openItem(x, from, prev.c_str(), len, QOVEITEM_READ, &st);
        QoveitemItem* b = x->openItem(x, to, prev.c_str(), len, QOVEITEM_WRITE, &st);
        bool ok = a != nullptr && b != nullptr;
        char chunk[4096];
        for (int64_t left = ok ? a->size : 0; ok && left > 0;) {
            const int32_t n = static_cast<int32_t>(left < 4096 ? left : 4096);
            int32_t rs = 0;
            ok = a->read(a, chunk, n, nullptr, &rs) == n && b->write(b, chunk, n, &st) == 0;
            left -= n;
        }
        if (b != nullptr) b->close(b);
        if (a != nullptr) a->close(a);
        if (!ok) return false;
    }
    return true;
}

/* The descriptor at path rewritten in place without its top-level member skip; false when it cannot be. */
inline bool dropMember(const std::filesystem::path& path, const std::string& skip) {
    qovt::Kernel k;
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return false;
    const std::filesystem::path tmp = path.string() + ".copy";
    const std::wstring w = path.wstring(), t = tmp.wstring();
    int32_t st = 0;
    QoveitemStore* from = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
    QoveitemStore* to = x->openStore(x, nullptr, t.c_str(), static_cast<int32_t>(t.size()), QOVEITEM_CREATE, &st);
    bool ok = from != nullptr && to != nullptr && copyMembers(x, from, to, std::wstring(skip.begin(), skip.end()));
    if (to != nullptr) ok = x->closeStore(x, to) == 0 && ok;
    if (from != nullptr) x->closeStore(x, from);
    x->unload(x);
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, path, ec);
    return ok && !ec;
}

/* The descriptor at path rewritten in place with its top-level item name holding bytes; false when it cannot be. */
inline bool replaceMember(const std::filesystem::path& path, const std::string& name, const std::string& bytes) {
    qovt::Kernel k;
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return false;
    const std::filesystem::path tmp = path.string() + ".copy";
    const std::wstring w = path.wstring(), t = tmp.wstring(), n(name.begin(), name.end());
    int32_t st = 0;
    QoveitemStore* from = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
    QoveitemStore* to = x->openStore(x, nullptr, t.c_str(), static_cast<int32_t>(t.size()), QOVEITEM_CREATE, &st);
    bool ok = from != nullptr && to != nullptr && copyMembers(x, from, to, n);
    QoveitemItem* it = ok ? x->openItem(x, to, n.c_str(), static_cast<int32_t>(n.size()), QOVEITEM_WRITE, &st) : nullptr;
    ok = it != nullptr && it->write(it, bytes.data(), static_cast<int32_t>(bytes.size()), &st) == 0;
    if (it != nullptr) it->close(it);
    if (to != nullptr) ok = x->closeStore(x, to) == 0 && ok;
    if (from != nullptr) x->closeStore(x, from);
    x->unload(x);
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, path, ec);
    return ok && !ec;
}

}  // namespace cubedesc
