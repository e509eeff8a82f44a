// Installs the crash recorder: a panic hook that notes a CrashRecord and then
// chains to the hook that was in place before, and handlers for
// std::terminate and the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) that note one through a path safe inside a signal handler (no
// allocation: buffers formatted at install, then write and rename only) and
// then let the process end as it would have.
//
// Every writer goes through a temporary file and a rename, one writer at a
// time, so a crash in the middle of a write never loses the earlier records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/crash/crash_record.h"
#include "core/panic.h"

namespace tw {

struct CrashRecorderSetup {
  std::string version;  // "0.4.0"
  std::string channel;  // "official"
  std::string os;       // the OS tag, "linux-12"
  std::filesystem::path data_dir;
};

// The record of a panic: the time given, the setup's texts, the cleaned name
// of the panicking thread and the reduced place in the source.
CrashRecord crash_record_for(const CrashRecorderSetup& setup, const PanicInfo& info, uint64_t now,
                             bool main_thread);

// Appends a record to the file, keeping the last 10. Never fails towards its
// caller and never panics: a crash record must not hide the crash.
void append_crash_record(const std::filesystem::path& data_dir, const CrashRecord& record);

// Once, at start-up, on the main thread (which also gets an alternate signal
// stack, so a stack overflow there is recorded too).
void install_crash_recorder(const CrashRecorderSetup& setup);

}  // namespace tw
