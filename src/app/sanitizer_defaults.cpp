// Defaults for the sanitizer build of the program only. Qt WebEngine runs Chromium inside
// this process, built without the sanitizers: its allocator pairs sized deletes that
// AddressSanitizer reads as type mismatches, and it, fontconfig and udev keep allocations
// to the end of the process on purpose. Our own code keeps every other check.
extern "C" {

const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n"
           "leak:libudev.so\n";
}

}  // extern "C"
