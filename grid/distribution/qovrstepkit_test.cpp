/*
** The distribution steps' shared routines: a work file's name in the
** session encoding without a transcoder, as the cube-file and schema-file
** reports give it to the client (the whole name and zeros after it, or
** all zeros when it cannot be given).
*/
#include "grid/distribution/qovrstepkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QovrStepKit, AWorkFileNameIsNarrowedWholeOrLeftAllZeros) {
    NodeState ns{};
    ns.toNarrow = nullptr;
    struct Case {
        const char* what;
        std::wstring name;
        int32_t bytes;
        bool ok;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"an ASCII name", L"/work/pos.0", 16, true, "/work/pos.0"},
        {"a name one short of the buffer", L"abcdefg", 8, true, "abcdefg"},
        {"a name as long as the buffer", L"abcdefgh", 8, false, ""},
        {"a character past ASCII", L"/work/p\u00f6s", 16, false, ""},
        {"a NUL inside the name", std::wstring(L"ab\0cd", 5), 16, false, ""},
        {"no name", L"", 16, true, ""},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        QovIoeFile f{};
        f.name = x.name.c_str();
        f.nameLength = static_cast<int64_t>(x.name.size());
        std::vector<char> out(static_cast<size_t>(x.bytes) + 4, 'x');
        EXPECT_EQ(qovrNarrowFileName(&ns, &f, out.data(), x.bytes), x.ok);
        EXPECT_EQ(std::string(out.data(), x.want.size()), x.want);
        for (int32_t i = static_cast<int32_t>(x.want.size()); i < x.bytes; ++i) ASSERT_EQ(out[i], 0) << "byte " << i;
        EXPECT_EQ(out[x.bytes], 'x') << "nothing past the buffer is written";
    }
    char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_TRUE(qovrNarrowFileName(&ns, nullptr, out, 8)) << "no file";
    for (char b : out) EXPECT_EQ(b, 0);
}

}  // namespace
