// LeakSanitizer suppressions compiled into every test binary: allocations that libraries
// keep for the life of the process on purpose.
extern "C" const char* __lsan_default_suppressions() {
    // fontconfig's one-time initialisation.
    return "leak:libfontconfig.so\n";
}
