/* The exports of libKelvane.so.
 *
 * All four take the library's one lock: a call waits while another thread is
 * inside Kelvane. Texts are UTF-16 (char16_t) or, for ServMain, the raw bytes
 * of an HTTP request.
 */
#ifndef KELVANE_KELVANE_H
#define KELVANE_KELVANE_H

#include <uchar.h>

#include "connectors/kelvane/servconn.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KELVANE_API __attribute__((visibility("default")))
#else
#define KELVANE_API
#endif

/** Room the caller provides for the result of CheckDuplicate, in UTF-16 units. */
#define KELVANE_CHECK_RESULT_UNITS 128
/** Room the caller provides for the result of HttpRequest, in UTF-16 units. */
#define KELVANE_HTTP_RESULT_UNITS 200000

/** Feeds `length` received bytes of one HTTP request into the check service.
 *  \retval SERVMAIN_MORE the request is not complete yet
 *  \retval SERVMAIN_REPLY conn->Response holds the reply to send
 *  \retval SERVMAIN_REFUSED nothing to answer: a bad call or request */
KELVANE_API int ServMain(ServConn* conn, const char* data, int length);

/** Writes the host's two settings for this service (200 and 600); returns 0. */
KELVANE_API int Config(void* reserved, int* first, int* second);

/** Runs the duplicate check for a query ("provider=...&custid=...&isbn=...").
 *  \param result room for KELVANE_CHECK_RESULT_UNITS units
 *  \retval 0 result holds "none", "<n> got" or another word of the plug-in
 *  \retval -1 result holds "fail" */
KELVANE_API int CheckDuplicate(char16_t* result, const char16_t* query);

/** Makes one raw HTTP request described by a tagged request.
 *  \param result room for KELVANE_HTTP_RESULT_UNITS units
 *  \retval -1 host, action or query is missing (result "fail")
 *  \retval 0 result holds the whole reply, or "fail" */
KELVANE_API int HttpRequest(char16_t* result, const char16_t* request);

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_KELVANE_H */
