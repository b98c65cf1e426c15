/*
** Test helpers over the host session: recorded messages and log lines,
** and a body run as a procedure step.
*/
#include "hostsession.h"

#include <thread>

#include "supstate.h"

namespace qovt {

std::vector<HostMessage> hostMessages() {
    std::vector<HostMessage> out;
    qovs::Session* s = qovs::current();
    if (s == nullptr) return out;
    // Copies, so the result stays valid after clearHostRecords; without a session it is empty.
    for (const qovs::MessageRec& m : s->messages) out.push_back({m.group, m.number, m.args});
    return out;
}

std::vector<int32_t> hostMessageNumbers(int32_t group) {
    std::vector<int32_t> out;
    for (const HostMessage& m : hostMessages())
        if (m.group == group) out.push_back(m.number);
    return out;
}

std::vector<LogLine> logLines() {
    std::vector<LogLine> out;
    qovs::Session* s = qovs::current();
    if (s == nullptr) return out;
    // Lines of other routes are left out here, though clearHostRecords drops them too.
    for (const qovs::LogLine& l : s->lines)
        if (l.route == 1) out.push_back({l.level, l.text});
    return out;
}

void* globalAnchor() {
    qovs::Session* s = qovs::current();
    return s != nullptr ? s->anchor : nullptr;
}

void clearHostRecords() {
    qovs::Session* s = qovs::current();
    if (s == nullptr) return;
    s->messages.clear();
    s->lines.clear();
}

int32_t runAsStep(const std::function<void()>& body) {
    qovs::Session* s = qovs::current();
    // Steps do not nest: with no session, or with a task already set, body is not run and the
    // result is -1, the same value as for a body that returns normally.
    if (s == nullptr || s->task != nullptr) return -1;
    auto* t = new qovs::Task;
    t->keyword = "TAVREL";
    t->thread = std::this_thread::get_id();
    s->task = t;
    // Both anchors must name the task before body runs, since code in it may look the task up
    // through either.
    s->taskAnchor.task = reinterpret_cast<QovsTask*>(t);
    s->procAnchor.task = reinterpret_cast<QovsTask*>(t);
    s->procAnchor.state = nullptr;
    int32_t rc = -1;
    try {
        body();
    } catch (const qovh::StepEnd& end) {
        // The only place rc changes: a StepEnd with code 8 thrown in body makes the result 8.
        rc = end.code;
    }
    // Done while the session and anchors still point at the task; they are cleared next, and the
    // task is deleted last so that none of them is left dangling.
    qovs::finishTask(s, t);
    s->task = nullptr;
    s->taskAnchor.task = nullptr;
    s->procAnchor.task = nullptr;
    s->procAnchor.state = nullptr;
    delete t;
    return rc;
}

}  // namespace qovt
