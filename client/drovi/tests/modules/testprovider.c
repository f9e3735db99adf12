/* A provider module for the loader's tests. Each build leaves out the exports
   its variant names; every call is written to the file named by
   $DROVI_TEST_PROVIDER_LOG as "<module> <call>" lines, so a test can check
   the order of Create and Destroy against the library's unloading. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

#if defined(VARIANT_noGetURLnoDestroy)
#define NO_GetURL
#define NO_Destroy
#elif defined(VARIANT_noCreate)
#define NO_Create
#elif defined(VARIANT_noTypeTrans)
#define NO_TypeTrans
#elif defined(VARIANT_noUploadOrder)
#define NO_UploadOrder
#elif defined(VARIANT_noGetURL)
#define NO_GetURL
#elif defined(VARIANT_noGetCookie)
#define NO_GetCookie
#elif defined(VARIANT_noDestroy)
#define NO_Destroy
#endif

static void Note(const char* call) {
    const char* path = getenv("DROVI_TEST_PROVIDER_LOG");
    if (!path)
        return;
    FILE* f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, "%s %s\n", MODULE_NAME, call);
    fclose(f);
}

static int32_t g_window;

#ifndef NO_Create
EXPORT int32_t Create(int32_t window) {
    g_window = window;
    char text[64];
    snprintf(text, sizeof text, "Create %d", (int)window);
    Note(text);
    return 0;
}
#endif
#ifndef NO_Destroy
EXPORT bool Destroy(void) {
    Note("Destroy");
    return true;
}
#endif
#ifndef NO_TypeTrans
EXPORT const char* TypeTrans(const char* source, const char* database, const char* reserved) {
    (void)source; (void)database; (void)reserved;
    return "";
}
#endif
#ifndef NO_UploadOrder
EXPORT const char* UploadOrder(int32_t tag, const char* database, const char* cookie,
                               const char* reserved) {
    (void)tag; (void)database; (void)cookie; (void)reserved;
    return "";
}
#endif
#ifndef NO_GetURL
EXPORT const char* GetURL(void) {
    return "http://supplier.example/order";
}
#endif
#ifndef NO_GetCookie
EXPORT const char* GetCookie(void) {
    return "";
}
#endif

/* Runs when the library is closed: the last line of its log. */
__attribute__((destructor)) static void Unloaded(void) {
    Note("unloaded");
}
