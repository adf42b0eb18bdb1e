// The script of the Windows test components: what the tests told them to do (through the
// functions that the library exports for ctypes, control.cpp) and what they recorded. One
// process-wide state under one mutex, made on first use and never destroyed (the process may
// end while pool threads still run work of the components).
#pragma once

#include "platform/abi/win32.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zorbic::components {

using wstring = std::basic_string<WCHAR>;

struct script_state {
    std::mutex mutex;
    // Asynchronous work started while held runs at release (or at Cancel: as canceled).
    bool held = false;
    std::vector<std::function<void()>> parked;
    long pending = 0;  // operations started and not yet delivered
    // "<type>.<member>": the codes the next calls fail with, the delays they take first, how
    // many calls there were.
    std::map<wstring, std::deque<HRESULT>> failures;
    std::map<wstring, std::deque<DWORD>> delays;
    std::map<wstring, long> calls;
    // ApiInformation: the members that answer "absent" ("<type>.<member>"), how many queries.
    std::set<wstring> absent;
    long api_queries = 0;
    // What handlers returned to the components, and on which threads they were invoked.
    std::vector<HRESULT> handler_results;
    std::vector<DWORD> handler_threads;
    // One line per call of interest, with its arguments.
    std::vector<wstring> log;
    // The prepare's answer, and the transcode's progress steps.
    bool can_transcode = true;
    std::int32_t failure_reason = 0;
    int transcode_steps = 4;
    DWORD step_milliseconds = 0;
    bool transcode_waits_for_progress_handler = false;
};

script_state& script() noexcept;

// The call of `member` on `type`: counted; waits out a scripted delay; gives a scripted failure
// (S_OK when none). Any thread.
HRESULT enter(const WCHAR* type, const WCHAR* member) noexcept;

// Appends one line to the log. Any thread.
void record(wstring line) noexcept;

// Runs `work` on Wine's (the system's) thread pool, or parks it while the components are held.
// The caller counts the operation as pending (operation_started) before; the work's delivery
// ends it (operation_delivered). Any thread; false when the pool refused the work.
bool submit(std::function<void()> work) noexcept;
// Runs `work` on the pool now, held or not (a canceled operation's completion).
bool submit_now(std::function<void()> work) noexcept;
void operation_started() noexcept;
void operation_delivered() noexcept;

// Records a handler's result code and the invoking thread.
void handler_returned(HRESULT result) noexcept;

// The text of an HSTRING.
wstring text_of(HSTRING value);
HRESULT make_string(const wstring& text, HSTRING* out) noexcept;

}  // namespace zorbic::components
