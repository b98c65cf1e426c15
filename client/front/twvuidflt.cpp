/*
** The list primitives of the UI-defaults record: append value or name
** nodes from an array, and free a list whole. The nodes and the names'
** copies come from the pool the caller names; running out of memory ends
** the procedure with the caller's message.
*/
#include "twvuidflt.h"

#include <cstring>

#include "morvane.h"
#include "qov/sup.h"

namespace {

void* zeroed(QOVPool* pool, size_t bytes) { return pool->alloc(pool, bytes, QOV_ALLOC_ZERO); }

[[noreturn]] void outOfMemory(int32_t message) {
    xpmlog(TWV_MSG_GROUP, message, nullptr);
    HandleXexit(nullptr, TWV_RC_RESOURCE, 0);
}

/* Append node after *last, or make it the only node of an empty list. */
template <typename Node>
void append(Node** first, Node** last, Node* node) {
    if (*last != nullptr) (*last)->next = node;
    else *first = node;
    *last = node;
}

}  // namespace

void TwvUpdateUIDfltValues(QOVPool* pool, int32_t* count, TwvUIDfltValue** first, TwvUIDfltValue** last, int32_t n,
                           const int32_t* values, int32_t message) {
    *count = n;
    if (n <= 0 || values == nullptr) return;
    for (int32_t i = 0; i < n; ++i) {
        auto* node = static_cast<TwvUIDfltValue*>(zeroed(pool, sizeof(TwvUIDfltValue)));
        if (node == nullptr) outOfMemory(message);
        node->value = values[i];
        node->kind = TWV_UIDFLT_VALUE;
        append(first, last, node);
    }
}

void TwvUpdateUIDfltNames(QOVPool* pool, int32_t* count, TwvUIDfltName** first, TwvUIDfltName** last, int32_t n,
                          const char* const* names, int32_t message) {
    *count = n;
    if (n <= 0 || names == nullptr) return;
    for (int32_t i = 0; i < n; ++i) {
        auto* node = static_cast<TwvUIDfltName*>(zeroed(pool, sizeof(TwvUIDfltName)));
        if (node == nullptr) outOfMemory(message);
        const char* name = names[i] != nullptr ? names[i] : "";
        const size_t len = std::strlen(name);
        node->name = static_cast<char*>(zeroed(pool, len + 1));
        if (node->name == nullptr) {
            pool->free(pool, node);
            outOfMemory(message);
        }
        std::memcpy(node->name, name, len);
        node->kind = TWV_UIDFLT_NAME;
        append(first, last, node);
    }
}

void TwvReleaseUIDfltValues(QOVPool* pool, int32_t* count, TwvUIDfltValue** first, TwvUIDfltValue** last) {
    if (*count < 1) return;
    for (TwvUIDfltValue* node = *first; node != nullptr;) {
        TwvUIDfltValue* next = node->next;
        pool->free(pool, node);
        node = next;
    }
    *count = 0;
    *first = nullptr;
    *last = nullptr;
}

void TwvReleaseUIDfltNames(QOVPool* pool, int32_t* count, TwvUIDfltName** first, TwvUIDfltName** last) {
    if (*count < 1) return;
    for (TwvUIDfltName* node = *first; node != nullptr;) {
        TwvUIDfltName* next = node->next;
        if (node->name != nullptr) pool->free(pool, node->name);
        pool->free(pool, node);
        node = next;
    }
    *count = 0;
    *first = nullptr;
    *last = nullptr;
}
