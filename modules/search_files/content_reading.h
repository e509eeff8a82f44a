// The reading phase of a content search: after the name hits, the job reads
// the files whose names leave a word open, in the order that finds what
// users mean soonest (the home folder first, documents and text before the
// rest; binaries and huge files not at all), and reports what it finds as
// the event "reading" {id, added, more, done, read} while it reads. It ends
// at the hit limit, at the end, or silently when its search is stopped (a
// newer search, "stop_reading", the module's stop).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "modules/search_files/search_job.h"

namespace tw {

// 0: documents and text, read first; 1: the rest; 2: never read (media,
// archives, programs).
int reading_rank(std::string_view name);

// Reads for `job`, whose name phase published `shown` (the paths, at most
// kMaxHits) with "reading" true.
void read_contents(const SearchJob& job, std::vector<std::string> shown);

}  // namespace tw
