// bench_launcher: starts the programs a benchmark measures, on its behalf
// (see bench::Launcher). A small process of its own, so that what it forks
// reports its own peak memory.
#include "bench/common/benchutil.h"

int main() {
    return bench::launch::Serve(bench::Launcher::kServerFd);
}
