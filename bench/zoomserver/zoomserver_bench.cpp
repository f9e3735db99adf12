// The record server's speed: zoomsh fetching every record of a generated
// order of N CNMARC records from our record server (zoomsvrd, answered through
// TZoom by a window thread the way the client answers WM_SERVERREQUEST, in a
// host process of its own, as in the client), against zoomsh fetching the
// same records from zebrasrv (Zebra indexing the records our server served,
// byte for byte but for the label's undefined last position, which Zebra's
// MARC writer fills in). Three contenders run in interleaved rounds:
// zebrasrv; our server's first fetch of the order (a server started anew, so
// every record is encoded); and a re-serve of the same order by that server
// (records already encoded). Each prints min, median and max of zoomsh's wall
// time, of the server side's CPU time (ours: the host process and zoomsvrd)
// and of the server side's own peak memory (zebrasrv's; ours: zoomsvrd's, and
// the host's above what it held before it was given the order), with the
// ratios of the medians, ours over zebrasrv. Every round checks that zoomsh
// got every record with its text as the order holds it, label and every
// field, record by record, and ends the run with status 1 at the first
// difference, naming it. The checking runs in this process, apart from the
// servers' figures.
//
// Usage: bench_zoomserver [records=10000] [rounds=5]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/common/benchutil.h"
#include "bench/common/marclines.h"
#include "client/workbench/zoomdriver/uzoom.h"
#include "platform/codepage.h"
#include "platform/net/socket.h"
#include "zoom/ids.h"
#include "zoom/tests/peers.h"

namespace {

namespace fs = std::filesystem;
namespace msg = platform::messages;
namespace cp = platform::codepage;
using namespace std::chrono_literals;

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

// The client's side of our record server, run as a process of its own (this
// program in its host mode): TZoom holding the order's records, and a thread
// answering the window's requests the way the main window does. Commands
// come on standard input, one a line, answers go to standard output:
//   (at start)  "ready <KiB>": the records are held; <KiB> is the memory the
//               process held before it was given them
//   "start"  -> "port <n>": serving anew on 127.0.0.1, nothing of an earlier
//               start kept; the records stay with TZoom
//   "quit" or the end of input ends the process.
class Host {
public:
    explicit Host(int records) : before_(TrimmedResidentKiB()) {
        for (int i = 0; i < records; ++i)
            zoom_.AddServerRecord(OrderRecord(i));
        sink_ = std::make_shared<msg::QueueSink>();
        window_ = msg::Register(sink_);
        pump_ = std::thread([this] {
            while (!stop_) {
                auto m = sink_->Take(20ms);
                if (m && m->msg == zoom::WM_SERVERREQUEST)
                    zoom_.HandleServerRequest(m->wParam, m->lParam);
            }
        });
    }
    ~Host() {
        stop_ = true;
        pump_.join();
        zoom_.StopServer();
        msg::Unregister(window_);
    }
    long before() const { return before_; }
    // The port it serves on; 0 when it could not start.
    int Restart(const fs::path& systemDir) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = zoomtest::FreePort();
            zoomtest::WriteText(systemDir / "marvo.ini",
                                "[ZoomSvr]\nlisten=tcp:127.0.0.1:" + std::to_string(port) + "\n");
            if (zoom_.StartServer(window_))
                return port;
        }
        return 0;
    }

private:
    static long TrimmedResidentKiB() {
        ::malloc_trim(0);
        return bench::ResidentKiB();
    }

    long before_;  // this process's memory before it had the order
    workbench::TZoom zoom_;
    std::shared_ptr<msg::QueueSink> sink_;
    msg::Handle window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread pump_;
};

int RunHost(int records) {
    std::string error;
    if (!zoomtest::LoadGateway(fs::path(OSTREL_BUILD_APP_DIR) / "libzoom.so", &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const char* system = std::getenv("OSTREL_SYSTEM_DIR");
    if (!system)
        return 1;
    Host host(records);
    std::printf("ready %ld\n", host.before());
    std::fflush(stdout);
    std::string command;
    while (std::getline(std::cin, command) && command == "start") {
        std::printf("port %d\n", host.Restart(system));
        std::fflush(stdout);
    }
    return 0;
}

// The host process, as the benchmark sees it: started with the order, told
// to start serving, its memory, CPU and zoomsvrd's measured from outside.
class OurServer {
public:
    explicit OurServer(int records) {
        int in[2], out[2];
        bench::Check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0,
                     "cannot make the host's pipes");
        toHost_.Reset(in[1]);
        fromHost_ = ::fdopen(out[0], "r");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string mode = "--host", count = std::to_string(records);
        char* argv[] = {self.data(), mode.data(), count.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        bench::Check(rc == 0 && fromHost_, "cannot start the host");
        before_ = std::stol(Expect("ready"));
    }
    ~OurServer() {
        toHost_.Reset();  // the end of its input ends the host
        if (fromHost_)
            std::fclose(fromHost_);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    OurServer(const OurServer&) = delete;
    OurServer& operator=(const OurServer&) = delete;

    // Serving anew on 127.0.0.1: nothing of an earlier start is kept.
    bool Restart() {
        const std::string command = "start\n";
        bench::Check(::write(toHost_.get(), command.data(), command.size()) ==
                         static_cast<ssize_t>(command.size()),
                     "the host has gone");
        port_ = std::stoi(Expect("port"));
        return port_ != 0;
    }
    int port() const { return port_; }
    // Starts measuring the server side's peak memory: zoomsvrd's and the host's.
    void StartPeak() {
        bench::ResetPeakRssOf(pid_);
        for (pid_t pid : bench::ChildrenNamed("zoomsvrd", pid_))
            bench::ResetPeakRssOf(pid);
    }
    // The server side's peak since StartPeak, in KiB: zoomsvrd's own, and
    // the host's above what it held before it was given the order (the
    // records it serves, the gateway's encoded records, its threads).
    struct Peak {
        long helper = 0, inProcess = 0;
    };
    Peak PeakKiB() const {
        Peak p;
        for (pid_t pid : bench::ChildrenNamed("zoomsvrd", pid_))
            p.helper += bench::PeakRssKiB(pid);
        p.inProcess = bench::PeakRssKiB(pid_) - before_;
        return p;
    }
    // The CPU the server side has used so far: the host (the gateway and the
    // window's thread) and zoomsvrd.
    double CpuSeconds() const {
        double cpu = bench::CpuSecondsOf(pid_);
        for (pid_t pid : bench::ChildrenNamed("zoomsvrd", pid_))
            cpu += bench::CpuSecondsOf(pid);
        return cpu;
    }

private:
    // The value of the host's next line, which must begin with `word`.
    std::string Expect(const std::string& word) {
        char line[256];
        bench::Check(std::fgets(line, sizeof line, fromHost_) != nullptr,
                     "the host said nothing, waiting for " + word);
        const std::string text(line);
        bench::Check(text.rfind(word + " ", 0) == 0, "the host said " + text);
        return text.substr(word.size() + 1);
    }

    pid_t pid_ = -1;
    platform::net::Fd toHost_;
    FILE* fromHost_ = nullptr;
    long before_ = 0;
    int port_ = 0;
};

// zebrasrv serving the records in `records` (ISO 2709, GBK) from a private
// folder; every record was published in 2024, which a search finds.
class Zebra {
public:
    Zebra(const fs::path& dir, const fs::path& records) : dir_(dir) {
        for (const char* sub : {"reg", "lock", "tmp"})
            fs::create_directories(dir_ / sub);
        zoomtest::WriteText(dir_ / "cnmarc.abs",
                            "name cnmarc\nreference USmarc\nattset bib1.att\ntagset usmarc.tag\n"
                            "marc usmarc.mar\nesetname F @\nesetname B @\n"
                            "elm 210 Date-of-publication -\nelm 210/? Date-of-publication -\n"
                            "elm 210/?/d Date-of-publication !:w\n");
        const std::string d = dir_.string();
        zoomtest::WriteText(dir_ / "zebra.cfg",
                            "profilePath: " + d +
                                ":/usr/share/idzebra-2.0/tab\nattset: bib1.att\n"
                                "recordType: grs.marc.cnmarc\nregister: " +
                                d + "/reg:200M\nlockDir: " + d + "/lock\nsetTmpDir: " + d +
                                "/tmp\nkeyTmpDir: " + d + "/tmp\n");
        const auto indexed = zoomtest::RunToEnd({"zebraidx", "-c", (dir_ / "zebra.cfg").string(),
                                                 "-d", "Default", "update", records.string()},
                                                dir_ / "zebraidx.log");
        bench::Check(indexed.status == 0, "zebraidx failed");
        server_ = std::make_unique<zoomtest::ListeningPeer>(
            [this](int port) {
                return std::vector<std::string>{"zebrasrv",
                                                "-S",
                                                "-c",
                                                (dir_ / "zebra.cfg").string(),
                                                "-l",
                                                (dir_ / "zebrasrv.log").string(),
                                                "tcp:127.0.0.1:" + std::to_string(port)};
            },
            dir_ / "zebrasrv.out");
    }
    int port() const { return server_->port(); }
    void StartPeak() {
        for (pid_t pid : bench::ChildrenNamed("zebrasrv"))
            bench::ResetPeakRssOf(pid);
    }
    // zebrasrv's peak since StartPeak, in KiB.
    long PeakKiB() const {
        long kib = 0;
        for (pid_t pid : bench::ChildrenNamed("zebrasrv"))
            kib += bench::PeakRssKiB(pid);
        return kib;
    }
    double CpuSeconds() const {
        double cpu = 0;
        for (pid_t pid : bench::ChildrenNamed("zebrasrv"))
            cpu += bench::CpuSecondsOf(pid);
        return cpu;
    }

private:
    fs::path dir_;
    std::unique_ptr<zoomtest::ListeningPeer> server_;
};

std::vector<std::string> ZoomshFetch(int port, const std::string& query, int records) {
    return {"zoomsh",
            "set preferredRecordSyntax usmarc",
            "connect 127.0.0.1:" + std::to_string(port) + "/Default",
            "search " + query,
            "show 0 " + std::to_string(records),
            "quit"};
}

// Our lines of every record of the order, as the server is given them.
std::string ExpectedLines(int records) {
    std::u16string lines;
    for (int i = 0; i < records; ++i)
        bench::Check(bench::marclines::AppendRecordLines(OrderRecord(i), lines),
                     "the order's record text does not read");
    return cp::ToUtf8(lines);
}

// Checks that zoomsh showed every record of the order with its text, field by
// field. Of the label, the record length and base address, which the encoder
// works out, are checked as digits only (YAZ found the fields by them), and
// its last position, undefined, not at all: Zebra's MARC writer fills it in.
void CheckShown(const fs::path& out, int records, const std::string& expected, const char* who) {
    namespace ml = bench::marclines;
    const std::string shown = zoomtest::ReadText(out);
    bench::Check(
        shown.find(": " + std::to_string(records) + " hits") != std::string::npos,
        std::string(who) + ": not " + std::to_string(records) + " hits:\n" + shown.substr(0, 600));
    std::string lines = cp::ToUtf8(cp::FromGbk(ml::ZoomshRecords(shown)));
    // A record's label is its first line: the first of all, and each after
    // the empty line that ends a record.
    for (size_t at = 0; at < lines.size(); at = lines.find("\n\n", at) + 2) {
        std::string label = lines.substr(at, std::min<size_t>(24, lines.find('\n', at) - at));
        bench::Check(label.size() == 24, std::string(who) + ": a label too short: " + label);
        for (size_t k : {0, 1, 2, 3, 4, 12, 13, 14, 15, 16}) {
            bench::Check(std::isdigit(static_cast<unsigned char>(label[k])),
                         std::string(who) + ": a label without its lengths: " + label);
            lines[at + k] = '0';
        }
        lines[at + 23] = ' ';
        if (lines.find("\n\n", at) == std::string::npos)
            break;
    }
    std::istringstream theirs(lines), ours(expected);
    ml::CheckSame({"the order", ours, ml::FromOurLine}, {who, theirs, ml::FromYazLine}, records);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--host")
        return RunHost(std::atoi(argv[2]));
    const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (records <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_zoomserver [records] [rounds]\n");
        return 2;
    }
    zoomtest::SystemDirScope system;
    zoomtest::TempDir dir;
    try {
        const std::string expected = ExpectedLines(records);
        OurServer ours(records);
        bench::Check(ours.Restart(), "the record server did not start");

        // The records exactly as our server serves them, for Zebra to serve.
        const fs::path served = dir.path() / "served.mrc";
        std::string commands = "set_marcdump " + served.string() + "\nfind x\n";
        for (int first = 1; first <= records; first += 500)
            commands += "show " + std::to_string(first) + "+" +
                        std::to_string(std::min(500, records - first + 1)) + "\n";
        zoomtest::WriteText(dir.path() / "dump.in", commands + "quit\n");
        zoomtest::Process dump({"yaz-client", "tcp:127.0.0.1:" + std::to_string(ours.port())},
                               dir.path() / "dump.out", dir.path() / "dump.in");
        bench::Check(dump.Wait(600s) == 0, "yaz-client could not read the served order");
        bench::Check(
            bench::Occurrences(zoomtest::ReadText(served), "\x1D") == static_cast<size_t>(records),
            "yaz-client did not read every served record");
        Zebra zebra(dir.path() / "zebra", served);

        const fs::path out = dir.path() / "zoomsh.out";
        // Our server's peak in its two parts, of every round.
        std::map<std::string, std::vector<double>> helperPeaks, inProcessPeaks;
        const auto fetch = [&](auto& server, const std::string& query, const char* who) {
            server.StartPeak();
            const double cpu0 = server.CpuSeconds();
            bench::Sample s = bench::RunProgram(ZoomshFetch(server.port(), query, records), out);
            s.cpu = server.CpuSeconds() - cpu0;
            if constexpr (std::is_same_v<std::decay_t<decltype(server)>, OurServer>) {
                const OurServer::Peak p = server.PeakKiB();
                helperPeaks[who].push_back(static_cast<double>(p.helper));
                inProcessPeaks[who].push_back(static_cast<double>(p.inProcess));
                s.peakKiB = p.helper + p.inProcess;
            } else {
                s.peakKiB = server.PeakKiB();
            }
            CheckShown(out, records, expected, who);
            return s;
        };
        bench::Rounds r;
        r.Add("zebrasrv", [&] { return fetch(zebra, "@attr 1=31 2024", "zebrasrv"); });
        r.Add("ours, first fetch", [&] {
            bench::Check(ours.Restart(), "the record server did not start");
            return fetch(ours, "x", "ours, first fetch");
        });
        r.Add("ours, re-serve", [&] { return fetch(ours, "x", "ours, re-serve"); });
        r.Go(rounds);

        std::printf("%d records (%ju bytes as served), %d interleaved rounds\n", records,
                    fs::file_size(served), std::max(rounds, 5));
        std::printf(
            "wall: zoomsh fetching every record; cpu and peak memory: the server side's "
            "(zebrasrv; ours: zoomsvrd and the host process); every record's text "
            "as the order holds it, field by field, every round\n");
        r.Print();
        const double perRecord = r.Wall("ours, first fetch").median * 1e6 / records;
        std::printf("first fetch %.1f us per record, re-serve %.1f us per record\n", perRecord,
                    r.Wall("ours, re-serve").median * 1e6 / records);
        for (const char* n : {"ours, first fetch", "ours, re-serve"})
            std::printf(
                "%s, peak kB (medians): zoomsvrd %.0f, the host process (the client's side) "
                "%.0f above its memory before it held the order\n",
                n, bench::SpreadOf(helperPeaks[n]).median,
                bench::SpreadOf(inProcessPeaks[n]).median);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
