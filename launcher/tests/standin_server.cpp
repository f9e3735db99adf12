// A stand-in in-process server: registers, fails to, lacks the entry, or
// refuses to load, as its build variant says.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

#if defined(STANDIN_refuses)
EXPORT int32_t DllInitModule() {
    return static_cast<int32_t>(0x80004005);  // E_FAIL
}
#endif

#if defined(STANDIN_ok) || defined(STANDIN_refuses)
EXPORT int32_t DllRegisterServer() {
    return 0;
}
#elif defined(STANDIN_fails)
EXPORT int32_t DllRegisterServer() {
    return static_cast<int32_t>(0x80004005);
}
#endif

EXPORT int StandinMarker() {
    return 1;
}
