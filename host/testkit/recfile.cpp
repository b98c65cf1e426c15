/*
** The tests' recording external file: every write kept with its flags,
** one write failed or answered as cut on request.
*/
#include "recfile.h"

namespace qovt {

namespace {

int32_t recordWrite(void* object, const char* text, int64_t len, int32_t flags) {
    auto* f = static_cast<RecordingFile*>(object);
    ++f->calls;
    if (f->calls == f->failAt) return f->failStatus;
    f->writes.emplace_back(text != nullptr && len > 0 ? std::string(text, static_cast<size_t>(len)) : std::string());
    f->flags.push_back(flags);
    return f->calls == f->cutAt ? QOVS_EXTFILE_CUT : 0;
}

}  // namespace

RecordingFile::RecordingFile() {
    file.ops = nullptr;
    file.writer = recordWrite;
    file.object = this;
}

std::string RecordingFile::text() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
}

}  // namespace qovt
