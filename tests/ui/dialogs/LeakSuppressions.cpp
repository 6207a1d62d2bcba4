// The widget tests keep their Qt application to the end of the process; fontconfig's
// caches, made for it, are never handed back. The leak checker is told so here (this
// hook is read only by sanitizer builds).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
