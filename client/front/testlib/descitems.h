/*
** A stored cube descriptor read and written again item by item, for tests
** that damage one item of a descriptor a run wrote.
*/
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qov/ext/qoveitem.h"
#include "testkit.h"

namespace descitems {

/* The items of the descriptor at path (name, bytes) in their order; false when it does not read or holds a sub-store. */
inline bool readItems(QoveitemExt* x, const std::filesystem::path& path, std::vector<std::pair<std::wstring, std::string>>* items) {
    const std::string narrow = path.string();
    const std::wstring name(narrow.begin(), narrow.end());
    int32_t st = 0;
    QoveitemStore* s = x->openStore(x, nullptr, name.c_str(), static_cast<int32_t>(name.size()), QOVEITEM_READ, &st);
    if (s == nullptr) return false;
    bool ok = true;
    std::wstring prev;
    QOVChar buf[QOVEITEM_NAME_MAX];
    int32_t len = 0, type = 0;
    while (ok && x->nextMember(x, s, prev.c_str(), static_cast<int32_t>(prev.size()), buf, &len, &type) == 0) {
        prev.assign(buf, static_cast<size_t>(len));
        QoveitemItem* it = type == QOVEITEM_MEMBER_ITEM ? x->openItem(x, s, buf, len, QOVEITEM_READ, &st) : nullptr;
        ok = it != nullptr;
        if (!ok) break;
        std::string bytes(static_cast<size_t>(it->size), '\0');
        if (!bytes.empty()) it->read(it, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr, &st);
        it->close(it);
        items->emplace_back(prev, bytes);
    }
    x->closeStore(x, s);
    return ok;
}

/* The bytes of item key of the descriptor at path, "" when it has none or does not read. */
inline std::string item(const std::filesystem::path& path, const std::wstring& key) {
    qovt::Kernel k;
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return "";
    std::vector<std::pair<std::wstring, std::string>> items;
    std::string out;
    if (readItems(x, path, &items))
        for (const auto& [name, bytes] : items)
            if (name == key) out = bytes;
    x->unload(x);
    return out;
}

/*
** The descriptor at path written again member by member, its item key
** (written last) holding bytes; false when it does not read, holds a
** sub-store or cannot be written.
*/
inline bool replaceItem(const std::filesystem::path& path, const std::wstring& key, const std::string& bytes) {
    qovt::Kernel k;
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return false;
    std::vector<std::pair<std::wstring, std::string>> items;
    bool ok = readItems(x, path, &items);
    std::erase_if(items, [&](const auto& i) { return i.first == key; });
    items.emplace_back(key, bytes);
    if (ok) {
        const std::string narrow = path.string();
        const std::wstring name(narrow.begin(), narrow.end());
        int32_t st = 0;
        std::filesystem::remove(path);
        QoveitemStore* s = x->openStore(x, nullptr, name.c_str(), static_cast<int32_t>(name.size()), QOVEITEM_CREATE, &st);
        ok = s != nullptr;
        for (const auto& [itemKey, itemBytes] : items) {
            QoveitemItem* it = ok ? x->openItem(x, s, itemKey.c_str(), static_cast<int32_t>(itemKey.size()), QOVEITEM_WRITE, &st) : nullptr;
            ok = it != nullptr;
            if (!ok) break;
            if (!itemBytes.empty()) it->write(it, itemBytes.data(), static_cast<int32_t>(itemBytes.size()), &st);
            it->close(it);
        }
        if (s != nullptr) ok = x->closeStore(x, s) == 0 && ok;
    }
    x->unload(x);
    return ok;
}

}  // namespace descitems
