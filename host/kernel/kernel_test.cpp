/*
** What a new kernel brings with it: the message catalogue for group 151
** and the grid channel extension.
*/
#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

namespace {

std::wstring statusText(QOVHandle* h, QovStatus st, ...) {
    QOVChar buf[256];
    int64_t len = 0;
    va_list ap;
    va_start(ap, st);
    h->statusBuff(h, nullptr, st, buf, 256, &len, ap);
    va_end(ap);
    return std::wstring(buf, static_cast<size_t>(len < 256 ? len : 255));
}

TEST(KernelStart, CatalogueTextsComeWithTheKernelUnlessSwitchedOff) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    EXPECT_EQ(L"Memory allocation failed.", statusText(k.h, 0x84BFF802u));
    QovhKernelConfig cfg{};
    cfg.noCatalogue = 1;
    qovt::Kernel bare(cfg);
    ASSERT_NE(nullptr, bare.h);
    EXPECT_EQ(L"Message 2 of group 151.", statusText(bare.h, 0x84BFF802u));
}

TEST(KernelStart, GridChannelExtensionIsRegistered) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    ExtensionRec* rec = k.h->qovExtensionLoad(k.h, L"qovempiclient", -1, nullptr, nullptr);
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(QOV_OK, rec->release(rec));
}

}  // namespace
