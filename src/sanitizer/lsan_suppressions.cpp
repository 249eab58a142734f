// LeakSanitizer suppressions linked into every executable the build makes (the program,
// the tools, the tests, the benchmarks): allocations that libraries keep for the life of
// the process on purpose. Without LeakSanitizer nothing calls this.
extern "C" const char* __lsan_default_suppressions() {
    // fontconfig's one-time initialisation.
    return "leak:libfontconfig.so\n";
}
