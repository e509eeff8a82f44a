// Built into tidewell-find only in the sanitizer build: what its leak check at
// exit must not count.
//
// The walk watches the disk pool with a oneTBB scheduler observer. When the
// walk switches the observer off while a pool thread is still inside the
// arena, oneTBB keeps its small record of the observer until that thread
// leaves, and the only pointer to the record then sits in the thread's oneTBB
// state, which oneTBB takes from its own allocator (libtbbmalloc). The leak
// check does not read that memory. The tool does not wait for pool threads
// at exit, and under load they are slow to leave, so now and then the record
// was reported as leaked and abort_on_error ended the tool with SIGABRT. Given
// the time to leave, the threads free it every time.
//
// Only what oneTBB's observe() allocates is excused; every allocation our own
// code makes is still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:tbb::detail::r1::observe\n"; }
