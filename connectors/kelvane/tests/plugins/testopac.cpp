// A plug-in for tests. It asks the OPAC "GET <path>?<query>" and passes the
// reply's body on as the check result. A body "overlong" makes it fill the
// whole result buffer without a terminating NUL.
#include <cstdio>
#include <cstring>

#define PLUGIN_API extern "C" __attribute__((visibility("default")))

PLUGIN_API int CreateRequest(char* request, const char* path, const char* hostPort,
                             const char* query) {
    std::snprintf(request, 100000,
                  "GET %s?%s HTTP/1.1\r\nHost: %s\r\nConnection: Keep-Alive\r\n\r\n", path, query,
                  hostPort);
    return -1;
}

PLUGIN_API int ParseMessage(char* result, const char* reply) {
    const char* body = std::strstr(reply, "\r\n\r\n");
    body = body == nullptr ? "" : body + 4;
    if (std::strcmp(body, "overlong") == 0) {
        std::memset(result, 'x', 128);
        return 0;
    }
    std::snprintf(result, 128, "%s", body);
    return 0;
}
