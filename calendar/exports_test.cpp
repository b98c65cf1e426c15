/*
** The calendar operations each deliverable exports for the host: opened
** from the built libraries, every name resolves.
*/
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace {

// Loads each listed library from the build's directory and looks up the calendar functions it must
// export by name. The flags in each case choose the wide names, the narrow names or both. A
// library that does not load ends the test, while an unresolved name is reported and the search
// goes on. Only presence is checked: no function is called.
TEST(CalendarExports, DeliverablesExportTheCalendarOperationsForTheHost) {
    const std::vector<std::string> wide = {"qovzintnx3", "qovzintck2", "qovzintctid", "qovzintctidL",
                                           "qovcustomINTSEAS", "qovcustomINTINDEX", "qovcustomFindRawIndexC"};
    const std::vector<std::string> narrow = {"zintck2", "zintctid", "zintctidL", "customINTSEAS",
                                             "customINTINDEX", "customFindRawIndexC"};
    struct Case {
        const char* library;
        bool wide, narrow;
    } cases[] = {
        {"libmorvane.so", true, true}, {"libpellicor.so", false, true}, {"libsefrane.so", true, false},
        {"libandrith.so", true, false}, {"libostrel.so", true, false},
    };
    const std::string dir = qovt::libraryDirectory();
    ASSERT_FALSE(dir.empty());
    for (const Case& c : cases) {
        // RTLD_LOCAL keeps one library's symbols from resolving references in those opened after
        // it.
        void* lib = dlopen((dir + "/" + c.library).c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << c.library << ": " << dlerror();
        std::vector<std::string> names;
        if (c.wide) names.insert(names.end(), wide.begin(), wide.end());
        if (c.narrow) names.insert(names.end(), narrow.begin(), narrow.end());
        for (const std::string& name : names)
            EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << c.library << " " << name;
        dlclose(lib);
    }
}

}  // namespace
