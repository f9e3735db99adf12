#include "modules/order/marccollection.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "marc/marcfile.h"
#include "platform/codepage.h"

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

// One directory entry's numbers.
struct Entry {
    size_t length;
    size_t start;
    size_t at;  // where the entry stands
};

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
    bool Ascii(size_t from, size_t to) const {
        for (size_t k = from; k < to; ++k) {
            if ((*this)[k] >= 0x80)
                return false;
        }
        return true;
    }
    // A directory entry at i: a tag of three characters, then nine digits.
    bool IsEntry(size_t i) const {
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
    // The `k` entries of the directory that begins at `at`, in data order
    // (by start; equal starts in directory order); empty when one is not an
    // entry.
    std::vector<Entry> Directory(size_t at, size_t k) const {
        std::vector<Entry> entries;
        entries.reserve(k);
        for (size_t i = 0; i < k; ++i) {
            const size_t e = at + i * kEntry;
            if (!IsEntry(e))
                return {};
            entries.push_back({Number(e + 3, 4), Number(e + 7, 5), e});
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.start < b.start; });
        return entries;
    }
    // Terminated fields from `from` up to `end`.
    size_t Fields(size_t from, size_t end) const {
        size_t fields = 0;
        for (size_t t = Find(kFieldEnd, from, end); t < end; t = Find(kFieldEnd, t + 1, end))
            ++fields;
        return fields;
    }
};

// Units that may stand between records without being part of one.
// A record terminator with no record before it is a stray one.
bool PaddingUnit(unsigned c) {
    return c == '\r' || c == '\n' || c == ' ' || c == 0 || c == 0x1A || c == kRecordEnd;
}

// Padding in [from, to) of a span; a byte-order mark only at the file's start.
template <size_t Step>
bool Padding(const Units<Step>& u, size_t from, size_t to, bool fileStart) {
    if (fileStart && from == 0) {
        if constexpr (Step == 2) {
            if (to > 0 && u[0] == 0xFEFF)
                from = 1;
        } else {
            if (u.bytes.substr(0, to).starts_with("\xEF\xBB\xBF"))
                from = 3;
        }
    }
    for (size_t k = from; k < to; ++k) {
        if (!PaddingUnit(u[k]))
            return false;
    }
    return true;
}

// The entries' sum of lengths when, taken in data order, each field begins
// where the one before it ends, from 0 on; npos otherwise. Such a directory
// was counted by one writer, in whatever character set.
size_t Contiguous(const std::vector<Entry>& entries) {
    size_t at = 0;
    for (const Entry& e : entries) {
        if (e.start != at || e.length == 0)
            return npos;
        at += e.length;
    }
    return entries.empty() ? npos : at;
}

template <size_t Step>
class Judge {
public:
    Judge(std::string_view bytes, bool fileStart) : u_{bytes}, fileStart_(fileStart) {}

    Framing Run() {
        Framing f;
        const size_t n = u_.size();
        start_ = 0;
        while (start_ < n && (u_[start_] < '0' || u_[start_] > '9'))
            ++start_;
        f.strayBefore = !Padding(u_, 0, start_, fileStart_);
        if (start_ == n) {
            f.padding = !f.strayBefore;
            f.whole = false;
            return f;
        }
        f.label = start_ + kLabel <= n && u_.Label(start_);
        end_ = u_.Find(kRecordEnd, start_, n);
        const bool terminated = end_ < n;
        f.whole = terminated;
        if (end_ - start_ < kLabel)
            return f;
        dirEnd_ = u_.Find(kFieldEnd, start_ + kLabel, end_);
        if (dirEnd_ == end_)
            return f;  // no directory: nothing the reader pairs
        if (terminated && AgreesAt(start_, entries_)) {
            if (Contiguous(entries_) != end_ - dirEnd_ - 1)
                f.byStarts = ByStarts();  // the reader's pairing in turn would be wrong
            return f;                     // whole, whatever its data holds
        }
        // The numbers count something else, or the record is damaged: judged
        // by its structure, as the reader pairs it.
        const size_t dirUnits = dirEnd_ - start_ - kLabel;
        const size_t entries = dirUnits / kEntry;
        const size_t fields = u_.Fields(dirEnd_ + 1, end_);
        const std::vector<Entry> directory = u_.Directory(start_ + kLabel, entries);
        f.whole = terminated && dirUnits % kEntry == 0 && fields >= entries &&
                  (entries == 0 || !directory.empty());
        // Cut inside its label or directory, the next record's label stands
        // before the terminator taken for this record's directory; cut in its
        // data, or without its terminator, before one of the field
        // terminators.
        const size_t next = NextLabel(entries, fields);
        if (next != npos) {
            f.whole = false;
            f.next = next * Step;
            f.alsoDamaged = LabelsOfDamaged(next);
            return f;
        }
        if (f.whole && fields > entries && Contiguous(directory) == npos) {
            // More fields than entries, and a directory with a gap: an entry
            // was lost, and pairing the fields in turn would put them under
            // other fields' tags.
            f.whole = false;
        }
        if (f.whole && !PairedLengthsAgree(directory)) {
            // Fields paired with entries that are not theirs: a record cut
            // short and the next one merged into it, the next one's label too
            // damaged to tell where it begins.
            f.whole = false;
        }
        const int labels = !f.whole || fields > entries ? LabelsOfDamaged(end_) : 0;
        if (labels > 0) {
            // The fields this record leaves unpaired hold another record, too
            // damaged to read on from.
            f.whole = false;
            f.alsoDamaged = labels;
        }
        return f;
    }

private:
    // The record whose label stands at `s`, ending at the span's end, has
    // numbers that agree with its bytes: its length is the span's from `s`,
    // its base address follows a directory of whole entries, and every entry
    // names a stretch of the data that ends on the only field terminator in
    // it. `entries` receives its directory.
    bool AgreesAt(size_t s, std::vector<Entry>& entries) const {
        if (!u_.Label(s) || u_.Number(s, 5) != end_ - s + 1)
            return false;
        const size_t base = u_.Number(s + 12, 5);
        const size_t dirEnd = s + base - 1;
        if (base < kLabel + kEntry + 1 || (base - kLabel - 1) % kEntry != 0 || dirEnd >= end_ ||
            u_.Find(kFieldEnd, s + kLabel, end_) != dirEnd)
            return false;
        entries = u_.Directory(s + kLabel, (base - kLabel - 1) / kEntry);
        if (entries.empty())
            return false;
        const size_t data = end_ - dirEnd - 1;
        for (const Entry& e : entries) {
            if (e.length == 0 || e.start + e.length > data)
                return false;
            const size_t from = dirEnd + 1 + e.start;
            if (u_.Find(kFieldEnd, from, end_) != from + e.length - 1)
                return false;
        }
        return true;
    }

    // A label as every MARC record has one: its record length and base
    // address in digits, a letter for the type of record (position 6) and
    // the entry map's "45" (positions 20 and 21: four digits of length, five
    // of start). Digit runs in field data, and labels read a unit off, seldom
    // have all of them.
    bool Shaped(size_t s) const {
        return u_.Label(s) && u_[s + 6] >= 'a' && u_[s + 6] <= 'z' && u_[s + 20] == '4' &&
               u_[s + 21] == '5';
    }

    // Whether the directory after the label at `s` begins with a control
    // field's entry ("00x"), as the control number's is.
    bool ControlFieldFirst(size_t s) const {
        return u_[s + kLabel] == '0' && u_[s + kLabel + 1] == '0';
    }

    // Fields paired in turn with the entries in data order have the lengths
    // the entries give, where lengths count alike in every character set
    // (ASCII without escapes), but for one difference shared by all (a writer
    // that counted wrong counted every field so) and for the last field, which
    // may have lost as much data as the record length says the record lost.
    // The fields of another record paired with this record's entries do not.
    bool PairedLengthsAgree(const std::vector<Entry>& directory) const {
        std::vector<std::optional<long long>> deltas;  // declared less found, where it counts
        size_t from = dirEnd_ + 1;
        for (const Entry& e : directory) {
            const size_t to = u_.Find(kFieldEnd, from, end_);
            if (to == end_)
                break;
            deltas.emplace_back();
            if (u_.Ascii(from, to) && u_.Find(0x1B, from, to) == to) {
                deltas.back() =
                    static_cast<long long>(e.length) - static_cast<long long>(to - from + 1);
            }
            from = to + 1;
        }
        // What the record length says is missing from the record.
        const long long lost = static_cast<long long>(u_.Number(start_, 5)) -
                               static_cast<long long>(end_ - start_ + 1);
        std::optional<long long> shared;
        for (size_t i = 0; i < deltas.size(); ++i) {
            if (!deltas[i])
                continue;
            if (!shared) {
                shared = deltas[i];
            } else if (*deltas[i] != *shared && (i + 1 < deltas.size() || *deltas[i] < *shared ||
                                                 *deltas[i] - *shared != lost)) {
                return false;
            }
        }
        return true;
    }

    // The record with one terminated field per entry, in data order.
    std::string ByStarts() const {
        std::u16string units;
        for (size_t k = 0; k < start_; ++k)
            units += static_cast<char16_t>(u_[k]);
        std::u16string directory;
        std::u16string data;
        for (const Entry& e : entries_) {
            for (size_t k = e.at; k < e.at + 3; ++k)
                directory += static_cast<char16_t>(u_[k]);
            char numbers[16];
            std::snprintf(numbers, sizeof numbers, "%04zu%05zu", e.length, data.size());
            directory.append(numbers, numbers + 9);
            for (size_t k = 0; k < e.length; ++k)
                data += static_cast<char16_t>(u_[dirEnd_ + 1 + e.start + k]);
        }
        const size_t base = kLabel + directory.size() + 1;
        char numbers[16];
        std::snprintf(numbers, sizeof numbers, "%05zu", base + data.size() + 1);
        units.append(numbers, numbers + 5);
        for (size_t k = 5; k < 12; ++k)
            units += static_cast<char16_t>(u_[start_ + k]);
        std::snprintf(numbers, sizeof numbers, "%05zu", base);
        units.append(numbers, numbers + 5);
        for (size_t k = 17; k < kLabel; ++k)
            units += static_cast<char16_t>(u_[start_ + k]);
        units += directory;
        units += static_cast<char16_t>(kFieldEnd);
        units += data;
        units += static_cast<char16_t>(kRecordEnd);
        if constexpr (Step == 2) {
            return platform::codepage::EncodeUtf16Le(units, false);
        } else {
            return std::string(units.begin(), units.end());  // every unit a byte
        }
    }

    // The label of a record that begins inside the span, after this record's
    // own label: the first one that is sure to begin a record; npos when there
    // is none. Digit runs in field data often look like a label and entries,
    // base address and all; a label taken on less evidence would split a
    // whole record, or store its tail as a record of its own.
    size_t NextLabel(size_t entries, size_t fields) const {
        // Where this record's terminator belongs, when it has a field for
        // every entry: a label there begins the record that follows one that
        // lost its terminator, even when it is cut itself.
        size_t own = npos;
        if (fields >= entries && entries > 0) {
            own = dirEnd_;
            for (size_t i = 0; i < entries; ++i)
                own = u_.Find(kFieldEnd, own + 1, end_);
            // A terminator that became a field terminator, and padding.
            while (++own < end_ && (u_[own] == kFieldEnd || PaddingUnit(u_[own]))) {
            }
        }
        for (size_t t = dirEnd_; t < end_; t = u_.Find(kFieldEnd, t + 1, end_)) {
            for (size_t k = 1; t >= start_ + k * kEntry + kLabel && u_.IsEntry(t - k * kEntry);
                 ++k) {
                const size_t s = t - k * kEntry - kLabel;
                if (s > start_ && u_.Label(s) && (s == own || Sure(s, k, t))) {
                    return own != npos && own < s && ShapedWithEntry(own) ? own : s;
                }
            }
        }
        // Cut inside its directory, the record there has no terminator of its
        // own to be found by.
        return own != npos && ShapedWithEntry(own) ? own : npos;
    }

    // A shaped label at `s` and at least one whole entry after it.
    bool ShapedWithEntry(size_t s) const {
        return s + kLabel + kEntry <= end_ && Shaped(s) && u_.IsEntry(s + kLabel);
    }

    // Whether the label at `s`, with `k` entries up to the terminator `t`,
    // begins a record: its numbers agree with the bytes up to the span's
    // end; or it is shaped, its first entry is a control field's ("00x", as
    // the control number's is), its entries follow each other from 0 on, and
    // either its record length is its directory's and data's, or its base
    // address fits its directory and at least two of the fields after it
    // have the lengths its entries give where lengths count alike in every
    // character set (ASCII).
    bool Sure(size_t s, size_t k, size_t t) const {
        std::vector<Entry> itsEntries;
        if (AgreesAt(s, itsEntries))
            return true;  // a whole record of its own, by its own numbers
        if (!Shaped(s) || !ControlFieldFirst(s))
            return false;
        const std::vector<Entry> entries = u_.Directory(s + kLabel, k);
        const size_t lengths = Contiguous(entries);
        if (lengths == npos)
            return false;
        const size_t base = kLabel + k * kEntry + 1;
        if (u_.Number(s, 5) == base + lengths + 1)
            return true;
        if (u_.Number(s + 12, 5) != base)
            return false;
        size_t checked = 0;
        size_t from = t + 1;
        for (const Entry& e : entries) {
            const size_t to = u_.Find(kFieldEnd, from, end_);
            if (to == end_)
                break;
            if (u_.Ascii(from, to)) {
                if (to - from + 1 != e.length)
                    return false;
                ++checked;
            }
            from = to + 1;
        }
        return checked > 1;
    }

    // Records that begin inside the damaged stretch up to `to`, after its own
    // label, with labels too damaged to read on from: counted, never read.
    // Such a label is shaped and followed by whole entries up to a field
    // terminator, the first of them a control field's ("00x") starting at 0;
    // the field after them is that control field (ASCII, no subfields) and as
    // long as the first entry says, or as the second entry's start says.
    int LabelsOfDamaged(size_t to) const {
        int labels = 0;
        size_t last = start_;
        for (size_t t = dirEnd_; t < to; t = u_.Find(kFieldEnd, t + 1, to)) {
            for (size_t k = 1; t >= last + k * kEntry + kLabel && u_.IsEntry(t - k * kEntry); ++k) {
                const size_t s = t - k * kEntry - kLabel;
                const size_t field = u_.Find(kFieldEnd, t + 1, to);
                if (s > last && Shaped(s) && ControlFieldFirst(s) &&
                    u_.Number(s + kLabel + 7, 5) == 0 && field < to && u_.Ascii(t + 1, field) &&
                    u_.Find(0x1F, t + 1, field) == field &&
                    (u_.Number(s + kLabel + 3, 4) == field - t ||
                     (k > 1 && u_.Number(s + kLabel + kEntry + 7, 5) == field - t))) {
                    ++labels;
                    last = s;
                    break;
                }
            }
        }
        return labels;
    }

    Units<Step> u_;
    bool fileStart_;
    size_t start_ = 0;
    size_t end_ = 0;
    size_t dirEnd_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace

Framing JudgeFraming(std::string_view bytes, bool utf16, bool fileStart) {
    return utf16 ? Judge<2>(bytes, fileStart).Run() : Judge<1>(bytes, fileStart).Run();
}

bool IsPadding(std::string_view bytes, bool utf16, bool fileStart) {
    if (utf16) {
        const Units<2> u{bytes};
        return bytes.size() % 2 == 0 && Padding(u, 0, u.size(), fileStart);
    }
    const Units<1> u{bytes};
    return Padding(u, 0, u.size(), fileStart);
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
    labels_ = false;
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
        long codePage = 0, addCrLf = 0;
        file_->GetAttribute(codePage, addCrLf);
        if (n < 0 || after <= before) {
            // The end of the data, or a reader that no longer moves on. What
            // is left is fewer units than a label: a record cut there is
            // damaged, padding is not.
            ended_ = true;
            const size_t from =
                static_cast<size_t>(std::clamp<int64_t>(before - heldAt_, 0, heldSize_));
            if (!IsPadding(std::string_view(held_.get() + from, heldSize_ - from), codePage == -1,
                           before == 0))
                ++damaged_;
            return {};
        }
        position_ = after;
        const std::string_view span(held_.get() + (before - heldAt_),
                                    static_cast<size_t>(after - before));
        const Framing framing = JudgeFraming(span, codePage == -1, before == 0);
        labels_ = labels_ || framing.label;
        damaged_ += framing.alsoDamaged;
        if (framing.next != npos) {
            // A record cut short with the next one right behind it: the cut
            // one is passed over, reading goes on at the next one's label.
            ++damaged_;
            position_ = before + static_cast<int64_t>(framing.next);
            continue;
        }
        long units = n;
        if (!framing.byStarts.empty() && framing.whole) {
            // Read again as its directory's starts pair its fields.
            long long again = before;
            units = file_->ReadFromIso2709(buffer_.data(), kRecordUnits, framing.byStarts, before,
                                           again);
        }
        if (units > 0 && framing.whole) {
            labels_ = true;
            if (framing.strayBefore)
                ++damaged_;  // what stood before the record
            return std::u16string(buffer_.data(), static_cast<size_t>(units));
        }
        if (framing.padding)
            continue;
        if (!framing.whole || framing.strayBefore)
            ++damaged_;
        else
            ++skipped_;  // a record that could not be read; the next one may
    }
}

}  // namespace qorp
