#include "modules/order/marccollection.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "marc/marcfile.h"

namespace qorp {
namespace {

// Room for the largest record ISO 2709 can frame (99,999 bytes) as record text.
constexpr long kRecordUnits = 400000;

// The file is read in blocks of this size, front to back.
constexpr size_t kBlockBytes = 1 << 20;
constexpr unsigned kRecordEnd = 0x1D;
constexpr unsigned kFieldEnd = 0x1E;
constexpr size_t kLabel = 24;
constexpr size_t kEntry = 12;
constexpr size_t npos = std::string_view::npos;

// A span as units: bytes, or UTF-16LE pairs of bytes.
template <size_t Step>
struct Units {
    std::string_view bytes;

    size_t size() const { return bytes.size() / Step; }
    unsigned operator[](size_t i) const {
        if constexpr (Step == 1) {
            return static_cast<unsigned char>(bytes[i]);
        } else {
            return static_cast<unsigned char>(bytes[2 * i]) |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8;
        }
    }
    // The first unit `c` in [from, to); `to` when there is none.
    size_t Find(unsigned c, size_t from, size_t to) const {
        if constexpr (Step == 1) {
            const size_t at = bytes.substr(0, to).find(static_cast<char>(c), from);
            return at == npos ? to : at;
        } else {
            while (from < to && (*this)[from] != c)
                ++from;
            return from;
        }
    }
    bool Digits(size_t i, size_t n) const {
        for (size_t k = i; k < i + n; ++k) {
            if ((*this)[k] < '0' || (*this)[k] > '9')
                return false;
        }
        return true;
    }
    // A directory entry at i: a tag of three characters, then nine digits.
    bool Entry(size_t i) const {
        if (!Digits(i + 3, 9))
            return false;
        for (size_t k = i; k < i + 3; ++k) {
            if ((*this)[k] < 0x20)
                return false;
        }
        return true;
    }
    // The number of `n` digits at i.
    size_t Number(size_t i, size_t n) const {
        size_t v = 0;
        for (size_t k = i; k < i + n; ++k)
            v = v * 10 + ((*this)[k] - '0');
        return v;
    }
    // A record label at i: the record length and the base address as
    // digits, and no control character in its 24 units.
    bool Label(size_t i) const {
        if (!Digits(i, 5) || !Digits(i + 12, 5))
            return false;
        for (size_t k = i; k < i + kLabel; ++k) {
            if ((*this)[k] < 0x20)
                return false;
        }
        return true;
    }
    // The label of a record whose directory ends with the terminator at `t`
    // and which begins after `after`; npos when there is none. The label and
    // the directory are ASCII in every character set, so the base address a
    // label gives counts them alike in bytes and in UTF-16 units: it must be
    // where the data after that directory begins. Field data whose digits
    // look like a label and entries does not pass that.
    size_t LabelBefore(size_t t, size_t after) const {
        for (size_t k = 1; t >= k * kEntry + kLabel && Entry(t - k * kEntry); ++k) {
            const size_t s = t - k * kEntry - kLabel;
            if (s > after && Label(s) && Number(s + 12, 5) == kLabel + k * kEntry + 1)
                return s;
        }
        return npos;
    }
    // Terminated fields from `from` up to `end`.
    size_t Fields(size_t from, size_t end) const {
        size_t fields = 0;
        for (size_t t = Find(kFieldEnd, from, end); t < end; t = Find(kFieldEnd, t + 1, end))
            ++fields;
        return fields;
    }
};

template <size_t Step>
Framing Judge(std::string_view bytes) {
    const Units<Step> u{bytes};
    const size_t n = u.size();
    Framing f;
    size_t start = 0;
    while (start < n && (u[start] < '0' || u[start] > '9'))
        ++start;
    if (start == n)
        return f;
    const size_t end = u.Find(kRecordEnd, start, n);
    const bool terminated = end < n;
    f.whole = terminated;
    if (end - start < kLabel)
        return f;
    const size_t dirEnd = u.Find(kFieldEnd, start + kLabel, end);
    if (dirEnd == end)
        return f;  // no directory: nothing the reader pairs
    const size_t dirUnits = dirEnd - start - kLabel;
    const size_t entries = dirUnits / kEntry;
    const size_t fields = u.Fields(dirEnd + 1, end);
    // The reader pairs the entries with the first terminated fields after the
    // directory and ignores any beyond the last entry.
    f.whole = terminated && dirUnits % kEntry == 0 && fields >= entries;
    if (f.whole && fields == entries)
        return f;  // whole, whatever its data holds
    // Broken, or more fields than entries: a record cut short may stand here
    // with the next record behind it. Its label is taken where its base
    // address fits its directory and a field follows that directory; the
    // next record may be damaged too, and is judged when it is read. Cut
    // inside its label or directory, the next label stands before the
    // terminator taken for this record's directory; cut in its data, before
    // one of the field terminators.
    const auto next = [&](size_t t, size_t after) {
        const size_t s = u.LabelBefore(t, after);
        return s != npos && u.Find(kFieldEnd, t + 1, end) < end ? s : npos;
    };
    size_t s = next(dirEnd, start);
    for (size_t t = u.Find(kFieldEnd, dirEnd + 1, end); s == npos && t < end;
         t = u.Find(kFieldEnd, t + 1, end)) {
        s = next(t, dirEnd);
    }
    if (s != npos) {
        f.whole = false;
        f.next = s * Step;
    }
    return f;
}

}  // namespace

Framing JudgeFraming(std::string_view bytes, bool utf16) {
    return utf16 ? Judge<2>(bytes) : Judge<1>(bytes);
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
    heldSize_ = 0;
    heldAt_ = 0;
    atEnd_ = false;
    position_ = 0;
    file_ = std::make_unique<ravelt::CMarcFile>();
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return -1;
    Hold();
    const std::string_view first(held_.get(), heldSize_);
    return static_cast<int>(std::count(first.begin(), first.end(), '\x1D'));
}

void Iso2709Collection::Hold() {
    const int64_t heldEnd = heldAt_ + static_cast<int64_t>(heldSize_);
    if (atEnd_ || heldEnd >= position_ + static_cast<int64_t>(ravelt::CMarcFile::kHeldAhead))
        return;
    // What lies before the read position is done with.
    const size_t done = static_cast<size_t>(std::clamp<int64_t>(position_ - heldAt_, 0, heldSize_));
    if (done > 0)
        std::memmove(held_.get(), held_.get() + done, heldSize_ - done);
    heldSize_ -= done;
    heldAt_ += static_cast<int64_t>(done);
    if (heldCapacity_ < heldSize_ + kBlockBytes) {
        auto larger = std::make_unique_for_overwrite<char[]>(heldSize_ + kBlockBytes);
        if (heldSize_ > 0)
            std::memcpy(larger.get(), held_.get(), heldSize_);
        held_ = std::move(larger);
        heldCapacity_ = heldSize_ + kBlockBytes;
    }
    while (heldSize_ < heldCapacity_) {
        const ssize_t n = ::pread(fd_, held_.get() + heldSize_, heldCapacity_ - heldSize_,
                                  static_cast<off_t>(heldAt_ + static_cast<int64_t>(heldSize_)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            atEnd_ = true;  // a failed read is the end of the data
            break;
        }
        heldSize_ += static_cast<size_t>(n);
    }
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
        Hold();
        const int64_t before = position_;
        long long after = before;
        const long n = file_->ReadFromIso2709(
            buffer_.data(), kRecordUnits, std::string_view(held_.get(), heldSize_), heldAt_, after);
        if (n < 0 || after <= before) {
            // The end of the data, or a reader that no longer moves on.
            ended_ = true;
            return {};
        }
        position_ = after;
        long codePage = 0, addCrLf = 0;
        file_->GetAttribute(codePage, addCrLf);
        const Framing framing = JudgeFraming(
            std::string_view(held_.get() + (before - heldAt_), static_cast<size_t>(after - before)),
            codePage == -1);
        if (framing.next != npos) {
            // A record cut short with the next one right behind it: the cut
            // one is passed over, reading goes on at the next one's label.
            ++damaged_;
            position_ = before + static_cast<int64_t>(framing.next);
            continue;
        }
        if (n > 0 && framing.whole)
            return std::u16string(buffer_.data(), static_cast<size_t>(n));
        if (n > 0)
            ++damaged_;
        else
            ++skipped_;  // a record that could not be read; the next one may
    }
}

}  // namespace qorp
