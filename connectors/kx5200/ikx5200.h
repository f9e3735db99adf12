// The export of libIKx5200.so.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// \brief Duplicate check against the library-system server named by the
/// query's `host` (which must be listed in kx5200.ini), by `title` and
/// `isbn`, in database `db`. `result` receives, in at most 128 UTF-16 units
/// with the terminator, "none", "<n> got" or "fail". Returns 0, or -1 with
/// "fail".
__attribute__((visibility("default"))) int CheckDuplicate(char16_t* result, const char16_t* query);

#ifdef __cplusplus
}
#endif
