// ThreadSanitizer's suppressions for these test binaries. libstdc++ counts the owners of an
// exception in its own uninstrumented code, so when a rejected promise's error is read on one
// thread and its last owner lets go on another, the release looks unsynchronised. Only that
// release is suppressed; races in our code still report.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
