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
    // and begins after `after`: the directory is the whole run of entries
    // that ends at t, and the label stands right before it (never inside a
    // directory, where entries that follow a label's tail look like a label).
    size_t LabelBefore(size_t t, size_t after) const {
        size_t k = 0;
        while (t >= (k + 1) * kEntry && Entry(t - (k + 1) * kEntry))
            ++k;
        if (k == 0 || t < k * kEntry + kLabel)
            return npos;
        const size_t s = t - k * kEntry - kLabel;
        return s > after && Label(s) ? s : npos;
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
    // Every field after the directory; a terminator that closes a second
    // record's directory shows where this record was cut.
    size_t fields = 0;
    size_t lastFull = 0;  // fields up to the last one that holds data
    for (size_t t = u.Find(kFieldEnd, dirEnd + 1, end), from = dirEnd + 1; t < end;
         from = t + 1, t = u.Find(kFieldEnd, t + 1, end)) {
        if (const size_t s = u.LabelBefore(t, dirEnd); s != npos) {
            f.whole = false;
            f.next = s * Step;
            return f;
        }
        ++fields;
        if (t > from)
            lastFull = fields;
    }
    const size_t dirUnits = dirEnd - start - kLabel;
    const size_t entries = dirUnits / kEntry;
    // Empty fields beyond the last entry (stray terminators before the
    // record's) change nothing the reader pairs.
    const bool paired = fields == entries || (fields > entries && lastFull <= entries);
    if (terminated && dirUnits % kEntry == 0 && paired)
        return f;
    f.whole = false;
    // Cut inside its label or directory: the next record's label may stand
    // before the terminator taken for this record's directory.
    if (const size_t s = u.LabelBefore(dirEnd, start); s != npos)
        f.next = s * Step;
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
