#include "modules/order/marccollection.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "marc/marcfile.h"

namespace qorp {
namespace {

// Room for the largest record ISO 2709 can frame (99,999 bytes) as record text.
constexpr long kRecordUnits = 400000;

// Sequential reads of the raw bytes take this much of the file at a time.
constexpr size_t kWindowBytes = 1 << 20;
constexpr unsigned kRecordEnd = 0x1D;
constexpr unsigned kFieldEnd = 0x1E;
constexpr size_t kLabel = 24;
constexpr size_t kEntry = 12;

}  // namespace

bool FramingIntact(std::string_view bytes, bool utf16) {
    const size_t step = utf16 ? 2 : 1;
    const size_t units = bytes.size() / step;
    auto unit = [&](size_t i) -> unsigned {
        const auto lo = static_cast<unsigned char>(bytes[i * step]);
        return utf16 ? lo | static_cast<unsigned>(static_cast<unsigned char>(bytes[i * step + 1]))
                                << 8
                     : lo;
    };
    // A number of `digits` units at i; -1 when one of them is no digit.
    auto number = [&](size_t i, size_t digits) -> long {
        long v = 0;
        for (size_t k = 0; k < digits; ++k) {
            const unsigned c = unit(i + k);
            if (c < '0' || c > '9')
                return -1;
            v = v * 10 + static_cast<long>(c - '0');
        }
        return v;
    };
    size_t start = 0;
    while (start < units && (unit(start) < '0' || unit(start) > '9'))
        ++start;
    // The first unit `c` at or after `from`; `to` when there is none before it.
    auto find = [&](unsigned c, size_t from, size_t to) {
        if (!utf16) {
            const size_t at = bytes.substr(0, to).find(static_cast<char>(c), from);
            return at == std::string_view::npos ? to : at;
        }
        while (from < to && unit(from) != c)
            ++from;
        return from;
    };
    const size_t end = find(kRecordEnd, start, units);
    const bool terminated = end < units;
    const size_t actual = (terminated ? end + 1 : units) - start;
    if (start == units || actual < kLabel + 1)
        return start == units;
    const long declared = number(start, 5);
    if (declared >= 0 && actual < static_cast<size_t>(declared))
        return false;  // cut off
    const size_t dirEnd = find(kFieldEnd, start + kLabel, start + actual);
    if (dirEnd == start + actual)
        return true;  // no directory: nothing the reader can frame
    // The data follow the directory's terminator, up to the record's.
    const size_t data = start + actual - (terminated ? 1 : 0) - (dirEnd + 1);
    for (size_t e = start + kLabel; e + kEntry <= dirEnd; e += kEntry) {
        const long length = number(e + 3, 4);
        const long at = number(e + 7, 5);
        if (length < 0 || at < 0 || static_cast<size_t>(at + length) > data)
            return false;
    }
    return true;
}

Iso2709Collection::Iso2709Collection() = default;

Iso2709Collection::~Iso2709Collection() {
    CloseFile();
}

void Iso2709Collection::CloseFile() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int Iso2709Collection::OpenFile(const std::filesystem::path& file) {
    CloseFile();
    skipped_ = 0;
    damaged_ = 0;
    ended_ = false;
    window_.clear();
    windowStart_ = 0;
    position_ = 0;
    file_ = std::make_unique<ravelt::CMarcFile>();
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return -1;
    // The record count is the number of record terminators: a cheap pass
    // that needs no decoding.
    int count = 0;
    char block[65536];
    for (ssize_t n; (n = ::read(fd_, block, sizeof block)) > 0;) {
        const std::string_view data(block, static_cast<size_t>(n));
        for (size_t at = data.find('\x1D'); at != std::string_view::npos;
             at = data.find('\x1D', at + 1)) {
            ++count;
        }
    }
    ::lseek(fd_, 0, SEEK_SET);
    position_ = 0;
    return count;
}

int64_t Iso2709Collection::FilePosition() const {
    return position_;
}

std::u16string Iso2709Collection::ReadRecord() {
    if (fd_ < 0 || ended_)
        return {};
    if (buffer_.empty())
        buffer_.resize(kRecordUnits);
    while (true) {
        const int64_t before = position_;
        const long n = file_->ReadFromIso2709(buffer_.data(), kRecordUnits, fd_);
        position_ = static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR));
        if (n > 0) {
            long codePage = 0, addCrLf = 0;
            file_->GetAttribute(codePage, addCrLf);
            if (FramingIntact(Bytes(before, position_), codePage == -1))
                return std::u16string(buffer_.data(), static_cast<size_t>(n));
            ++damaged_;
            continue;
        }
        if (n < 0 || position_ <= before) {
            // The end of the data, or a reader that no longer moves on.
            ended_ = true;
            return {};
        }
        ++skipped_;  // a record that could not be read; the next one may
    }
}

std::string_view Iso2709Collection::Bytes(int64_t from, int64_t to) {
    const auto windowEnd = windowStart_ + static_cast<int64_t>(window_.size());
    if (from < windowStart_ || to > windowEnd) {
        window_.resize(std::max(kWindowBytes, static_cast<size_t>(to - from)));
        size_t got = 0;
        while (got < window_.size()) {
            const ssize_t n = ::pread(fd_, window_.data() + got, window_.size() - got,
                                      static_cast<off_t>(from + static_cast<int64_t>(got)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        window_.resize(got);
        windowStart_ = from;
    }
    const auto at = static_cast<size_t>(from - windowStart_);
    return std::string_view(window_).substr(at, static_cast<size_t>(to - from));
}

}  // namespace qorp
