// The macOS sources of start-up items, read from their own formats: launchd
// job property lists, the output of "launchctl list" and "launchctl
// print-disabled", and the login-item database dump that "sfltool dumpbtm"
// prints. Pure apart from reading the job files and looking at programs on
// disk, so each piece can be tested with fixtures.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/message.h"
#include "core/plist/plist.h"
#include "platform/startup/autostart_item.h"
#include "platform/startup/program_path.h"

namespace tw {

// "launchctl list": label -> running, from the PID column (digits with an
// optional "+"; "-" or anything else is not running). The header line is
// skipped; a later line for a label replaces an earlier one.
std::map<std::string, bool> parse_launchctl_list(std::string_view text);

// "launchctl print-disabled <domain>": the labels marked "disabled".
std::set<std::string> parse_print_disabled(std::string_view text);

struct JobContext {
  std::optional<std::string> home;
  std::set<std::string> user_disabled;    // domain gui/<uid>: agents
  std::set<std::string> system_disabled;  // domain system: daemons
  std::map<std::string, bool> running;
  std::string search_path{kLaunchdSearchPath};
};

// The item a job definition describes, or none without a string "Label".
std::optional<AutostartItem> job_item(const PlistValue& root, const std::string& plist_path, ItemKind kind,
                                      const JobContext& context);
// The same from a folder entry: none unless its extension is exactly
// "plist" and it reads as a property list.
std::optional<AutostartItem> read_job_plist(const std::filesystem::path& entry, ItemKind kind,
                                            const JobContext& context);

struct JobFolder {
  std::string path;
  ItemKind kind;
};
// "~/Library/LaunchAgents" (when there is a home folder), "/Library/LaunchAgents"
// and "/Library/LaunchDaemons".
std::vector<JobFolder> launchd_job_folders(const std::optional<std::string>& home);
// The items of each folder in turn, each folder's sorted by label (bytes,
// stable). A folder that cannot be listed gives nothing.
std::vector<AutostartItem> jobs_in_folders(const std::vector<JobFolder>& folders, const JobContext& context);

// "file://" URL -> path: %XX decoded, UTF-8 required, trailing "/" removed
// ("/" when nothing is left). None for another scheme, invalid UTF-8, or an
// escape that decodes to a NUL byte (which would cut the path short).
std::optional<std::string> file_url_to_path(std::string_view url);

std::vector<BackgroundTaskRecord> parse_background_dump(std::string_view text);

// Merges a dump into a listed inventory: a record whose path is an item's
// location refines it (developer; enabled only while both are); any other
// record of the current user that is a login item (type bit 0x2 or 0x4,
// neither 0x8 nor 0x10) becomes a new login item at the end.
void merge_background_dump(std::vector<AutostartItem>& items, const std::vector<BackgroundTaskRecord>& dump,
                           int64_t current_uid, const std::optional<std::string>& home);

// Whether two paths name the same place: equal bytes, or equal components.
bool same_item_path(std::string_view a, std::string_view b);

// The outcome of reading the login items with administrator rights.
struct LoginItemsCancelled {
  bool operator==(const LoginItemsCancelled&) const = default;
};
using LoginItemsOutcome = std::variant<std::vector<BackgroundTaskRecord>, LoginItemsCancelled, Message>;

// The AppleScript that runs the dump with the password dialog; the prompt is
// its only argument.
inline constexpr std::string_view kDumpScript =
    "on run argv\n"
    "    do shell script \"/usr/bin/sfltool dumpbtm\" with prompt (item 1 of argv) with administrator "
    "privileges without altering line endings\n"
    "end run";

// What one run of osascript means: the dialog cancelled ("-128" in the error
// text of a failed run), a failure, or the parsed dump.
LoginItemsOutcome osascript_dump_outcome(int exit_status, std::string_view out, std::string_view err);

// "error.autostart.login_items" {detail}.
Message login_items_error(std::string_view detail);

}  // namespace tw
