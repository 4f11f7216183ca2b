// Defaults for the sanitizer build of the program executable only. Qt WebEngine runs
// Chromium inside this process, built without the sanitizers and without frame pointers:
//  - its allocator pairs sized deletes that AddressSanitizer reads as type mismatches;
//  - it keeps allocations to the end of the process on purpose, and their stacks cannot be
//    unwound through its code, so no suppression can name them.
// Every other AddressSanitizer and UndefinedBehaviorSanitizer check stays on here; leaks of
// the host's own code are found by the unit suites, which run the same libraries with leak
// detection on.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}
