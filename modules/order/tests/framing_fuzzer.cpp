// Arbitrary bytes as an order file, read record by record through the
// import's reader: every run of the collection loop ends, each record read
// moves the position on inside the file, and the reader accounts for every
// byte of the file once.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "accounting.h"
#include "modules/order/marccollection.h"

namespace {

// The file the inputs are written to, one for the whole run.
class ScratchFile {
public:
    ScratchFile()
        : path_((std::filesystem::temp_directory_path() / "qorp-framing-XXXXXX").string()) {
        const int fd = ::mkstemp(path_.data());
        if (fd < 0)
            __builtin_trap();
        ::close(fd);
    }
    ~ScratchFile() { ::unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& Path() const { return path_; }
    bool Write(const uint8_t* data, size_t size) const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        return done == size;
    }

private:
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile file;
    if (!file.Write(data, size))
        return 0;
    // One reader for the whole run, as a caller that opens file after file
    // uses it: its blocks are made once, not for every input.
    static qorp::Iso2709Collection reader;
    if (reader.OpenFile(file.Path()) < 0)
        return 0;
    int records = 0;
    int64_t last = reader.FilePosition();
    // A record read takes at least one byte of the file: no more reads than
    // bytes, and the position moves on inside the file with each.
    while (!reader.ReadRecord().empty()) {
        ++records;
        const int64_t now = reader.FilePosition();
        if (now <= last || now > static_cast<int64_t>(size) || records > static_cast<int>(size))
            __builtin_trap();
        last = now;
    }
    // Once ended, it stays ended.
    if (!reader.ReadRecord().empty() || reader.DamagedRecords() < 0 || reader.SkippedRecords() < 0)
        __builtin_trap();
    const std::string problems =
        qorp::testing::AccountingProblems(reader, static_cast<int64_t>(size), records);
    if (!problems.empty()) {
        std::fprintf(stderr, "accounting:%s\n", problems.c_str());
        __builtin_trap();
    }
    return 0;
}
