/*
** Test helpers over the host session: the messages xpmlog recorded and the
** log lines written so far, and a body run as a procedure step, so that
** code that ends through xexit can be tested in the test's own process.
*/
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qovt {

/* One recorded host message. */
struct HostMessage {
    int32_t group;
    int32_t number;
    std::string args;         /* the formatted arguments */
};

/* Every host message recorded by the current session, in order. */
std::vector<HostMessage> hostMessages();
/* The numbers of the messages of group, in order. */
std::vector<int32_t> hostMessageNumbers(int32_t group);
/* One log line: its level (4 error, 3 warning, 2 note, 1 plain) and text. */
struct LogLine {
    int32_t level;
    std::string text;
};

/* Every log line of the current session (route 1), in order. */
std::vector<LogLine> logLines();
/* The session's global control block (what a procedure's mcn_main receives), or null. */
void* globalAnchor();
/* Forget the recorded messages and lines. */
void clearHostRecords();

/*
** Run body as a procedure step of the current session: exit handlers
** registered in it run when it ends through xexit. Returns the step's
** return code (the xexit code), or -1 when body returned without xexit.
*/
int32_t runAsStep(const std::function<void()>& body);

}  // namespace qovt
