// zoomsvrd: the record server of ZoomSvr, started by the gateway with one end
// of a socketpair as its channel.
#include <cstdio>

#include "zoom/svrbackend.h"

int main(int argc, char** argv) {
    zoom::svr::Options options;
    if (!zoom::svr::ParseOptions(argc, argv, &options)) {
        std::fprintf(
            stderr,
            "usage: zoomsvrd --channel FD [--listen ADDR] [--timeout-ms N] [--first-search-s N]\n");
        return 2;
    }
    return zoom::svr::Run(options);
}
