// The six exports of a provider module, as the client's module loader looks
// them up by name. Text arguments and results are NUL-ended UTF-8; a returned
// text belongs to the module and stays valid until the module's next call.
#pragma once

#include <cstdint>

#if defined(QORP_BUILDING)
#define QORP_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define QORP_EXPORT extern "C"
#endif

/// \brief First call only: keeps `window` (a platform message handle) as the
/// notify window and creates the uploader. Always 0.
QORP_EXPORT int32_t Create(int32_t window);

/// \brief Frees the uploader (an upload under way is closed). Always true.
QORP_EXPORT bool Destroy();

/// \brief Imports the MARC file `source` into the order database `database`
/// (which must lie under Main/). "" on success, otherwise what went wrong.
QORP_EXPORT const char* TypeTrans(const char* source, const char* database, const char* reserved);

/// \brief Starts the upload of the order's ISBN list. "" only when the upload
/// really started; otherwise the reason (an order without a checked record
/// is refused, and nothing is sent). WM_UPLOADDONE (0xB600, wParam = tag)
/// follows when the upload has ended: lParam 0 when the supplier's reply
/// arrived and succeeded (the client files the order then), 1 when it
/// failed before the whole order reached the supplier or the supplier
/// refused it, 2 when it failed after the whole order was sent, so that the
/// supplier may have it (GetUploadError says why).
QORP_EXPORT const char* UploadOrder(int32_t tag, const char* database, const char* cookie,
                                    const char* reserved);

/// \brief The supplier's order page.
QORP_EXPORT const char* GetURL();

/// \brief The cookies of the last upload reply, one per line, each ended by CR LF.
QORP_EXPORT const char* GetCookie();

/// \brief Why the last upload failed, for the user; "" after one that succeeded.
QORP_EXPORT const char* GetUploadError();

/// \brief The longest, in seconds, that the upload under way may take until
/// WM_UPLOADDONE (with none under way, the next one): Timeout of Qorp.ini.
/// The client waits at least that long before it stops waiting for the reply.
QORP_EXPORT int32_t GetUploadTimeout();

/// The names the loader looks up, in declaration order.
inline constexpr const char* kProviderExports[] = {"Create",      "Destroy", "TypeTrans",
                                                   "UploadOrder", "GetURL",  "GetCookie"};
