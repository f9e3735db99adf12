// zoomsh fetching every record of a generated order of N CNMARC records from
// our record server (zoomsvrd, answered through TZoom by a window thread the
// way the client answers WM_SERVERREQUEST), against zoomsh fetching N records
// from yaz-ztest (a numeric term gives that many hits). Runs are paired and
// repeated; the medians, their ratio, the bytes zoomsh received and the peak
// resident memory of this process (which holds the gateway) are printed. The
// first round encodes every record; later rounds of the same order reuse them.
//
// Usage: bench_zoomserver [records=10000] [rounds=5]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/workbench/zoomdriver/uzoom.h"
#include "zoom/ids.h"
#include "zoom/tests/peers.h"

namespace {

namespace fs = std::filesystem;
namespace msg = platform::messages;
using namespace std::chrono_literals;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Record text with blanks carried as U+0011, as the record core hands it over.
std::u16string Coded(std::u16string_view s) {
    std::u16string out(s);
    std::replace(out.begin(), out.end(), u' ', u'\x11');
    return out;
}

std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::u16string OrderRecord(int i) {
    const std::u16string n = U(std::to_string(i));
    return u"<marc><header>" + Coded(u"00000nam0 2200000   450 ") +
           u"</header><field name=\"001\">bench" + n + u"</field><field name=\"010\" indicator=\"" +
           Coded(u"  ") + u"\"><sf name=\"a\">978-7-111-" + n + u"</sf><sf name=\"d\">CNY" +
           U(std::to_string(10 + i % 90)) + u".00</sf></field><field name=\"200\" indicator=\"1" +
           Coded(u" ") + u"\"><sf name=\"a\">" + Coded(u"图书馆采访工作 第") + n +
           u"卷</sf><sf name=\"f\">" + Coded(u"张三 & 李四") +
           u"</sf></field><field name=\"210\" indicator=\"" + Coded(u"  ") +
           u"\"><sf name=\"a\">北京</sf><sf name=\"c\">出版社</sf><sf name=\"d\">2024</sf></field>"
           u"<field name=\"960\" indicator=\"" +
           Coded(u"  ") + u"\"><sf name=\"v\">已查重</sf><sf name=\"c\">1</sf></field></marc>";
}

zoomtest::Finished Zoomsh(int port, const std::string& term, int records, const fs::path& out) {
    fs::remove(out);
    return zoomtest::RunToEnd(
        {"zoomsh", "connect 127.0.0.1:" + std::to_string(port), "search @attr 1=4 \"" + term + "\"",
         "show 0 " + std::to_string(records), "quit"},
        out);
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (records <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_zoomserver [records] [rounds]\n");
        return 2;
    }
    zoomtest::SystemDirScope system;
    zoomtest::TempDir dir;
    std::string error;
    if (!zoomtest::LoadGateway(fs::path(OSTREL_BUILD_APP_DIR) / "libzoom.so", &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    workbench::TZoom server;
    for (int i = 0; i < records; ++i)
        server.AddServerRecord(OrderRecord(i));
    auto sink = std::make_shared<msg::QueueSink>();
    const msg::Handle window = msg::Register(sink);
    int port = 0;
    for (int attempt = 0; attempt < 5 && !server.Serving; ++attempt) {
        port = zoomtest::FreePort();
        zoomtest::WriteText(system.path() / "marvo.ini",
                            "[ZoomSvr]\nlisten=tcp:127.0.0.1:" + std::to_string(port) + "\n");
        server.StartServer(window);
    }
    if (!server.Serving) {
        std::fprintf(stderr, "the record server did not start\n");
        return 1;
    }
    // The main window's side: every request answered on this one thread.
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop) {
            auto m = sink->Take(20ms);
            if (m && m->msg == zoom::WM_SERVERREQUEST)
                server.HandleServerRequest(m->wParam, m->lParam);
        }
    });

    zoomtest::Ztest ztest(dir.path());
    const fs::path oursOut = dir.path() / "ours.out", theirsOut = dir.path() / "theirs.out";
    std::vector<double> ours, theirs;
    long zoomshRss = 0;
    uintmax_t oursBytes = 0, theirsBytes = 0;
    int status = 0;
    for (int round = 0; round < rounds && status == 0; ++round) {
        const auto a = Zoomsh(port, "9787111", records, oursOut);
        const auto b = Zoomsh(ztest.port(), std::to_string(records), records, theirsOut);
        if (a.status != 0 || b.status != 0) {
            std::fprintf(stderr, "zoomsh failed (%d, %d)\n", a.status, b.status);
            status = 1;
            break;
        }
        ours.push_back(a.seconds);
        theirs.push_back(b.seconds);
        zoomshRss = std::max({zoomshRss, a.maxRssKb, b.maxRssKb});
        oursBytes = fs::file_size(oursOut);
        theirsBytes = fs::file_size(theirsOut);
    }
    stop = true;
    pump.join();
    server.StopServer();
    msg::Unregister(window);
    if (status != 0)
        return status;
    const std::string shown = zoomtest::ReadText(oursOut);
    if (shown.find("图书馆采访工作 第" + std::to_string(records - 1) + "卷") == std::string::npos &&
        shown.find("bench" + std::to_string(records - 1)) == std::string::npos) {
        std::fprintf(stderr, "zoomsh did not show the last served record\n");
        return 1;
    }
    const double a = Median(ours), b = Median(theirs);
    std::printf("%d records, %d paired rounds (medians)\n", records, rounds);
    std::printf("first round from zoomsvrd (every record encoded): %.3f s\n", ours.front());
    std::printf("from zoomsvrd:  %.3f s (%.1f us per record, %ju bytes shown)\n", a,
                a * 1e6 / records, oursBytes);
    std::printf("from yaz-ztest: %.3f s (%.1f us per record, %ju bytes shown)\n", b,
                b * 1e6 / records, theirsBytes);
    std::printf("ratio zoomsvrd / yaz-ztest: %.2f\n", a / b);
    std::printf("peak RSS: this process (gateway and served order) %ld kB, zoomsh %ld kB\n",
                zoomtest::HighWaterKb(::getpid()), zoomshRss);
    return 0;
}
