// The record source of the order import: a MARC file read record by record
// as record text. It takes the place of an outside reader component with the
// same three calls (OpenFile, FilePosition, ReadRecord).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ravelt {
class CMarcFile;
}

namespace qorp {

class MarcCollection {
public:
    virtual ~MarcCollection() = default;
    /// \brief Opens the file; the number of records it appears to hold, or -1
    /// when it cannot be opened.
    virtual int OpenFile(const std::filesystem::path& file) = 0;
    /// \brief The read position (bytes from the start of the file).
    virtual int64_t FilePosition() const = 0;
    /// \brief The next record as record text; empty after the last one.
    virtual std::u16string ReadRecord() = 0;
    /// \brief Records passed over because they could not be read.
    virtual int SkippedRecords() const = 0;
    /// \brief Records passed over because their framing is damaged (see FramingIntact).
    virtual int DamagedRecords() const = 0;
};

/// How the bytes the reader took for one record stand, judged by the
/// structure the reader itself pairs: the record terminator, the directory's
/// 12-unit entries and the field terminators after the directory. The
/// record length and the entries' lengths and starts are not looked at:
/// suppliers' files often count them in another character set.
struct Framing {
    /// The record is whole: it ends with its terminator, its directory is made
    /// of whole entries and at least as many terminated fields stand after it
    /// as it has entries (the reader ignores those beyond the last entry).
    /// A whole record with exactly one field per entry is taken whatever its
    /// data holds.
    bool whole = true;
    /// Bytes from the start of the span to the label of a second record, found
    /// only in a span that is not whole or has more fields than entries: the
    /// record was cut short and the next one follows. Such a label is followed
    /// by whole entries up to a field terminator, its base address is where
    /// the data after them begins (label and directory are ASCII, so that
    /// holds in bytes and in UTF-16 units alike), and a field follows. npos
    /// when there is none.
    size_t next = std::string_view::npos;
};

/// \brief Judges one span as the reader took it: from the first digit (unit)
/// up to and including the first record terminator, or to where the reader
/// stopped without one. `utf16` counts in UTF-16LE units. A span that holds no
/// label and directory is left to the reader: it counts as whole.
Framing JudgeFraming(std::string_view bytes, bool utf16);

/// ISO 2709 files in any character set the toolkit detects (UTF-16, UTF-8,
/// GBK, MARC-8 with EACC). The file is read once, front to back, in large
/// blocks; the toolkit reads its records from those blocks in memory, so
/// reading a record makes no system call.
class Iso2709Collection : public MarcCollection {
public:
    Iso2709Collection();
    ~Iso2709Collection() override;

    /// \brief The count is that of the record terminators in the first block
    /// read (the whole file when it fits, 1 MiB otherwise).
    int OpenFile(const std::filesystem::path& file) override;
    int64_t FilePosition() const override;
    std::u16string ReadRecord() override;
    int SkippedRecords() const override { return skipped_; }
    int DamagedRecords() const override { return damaged_; }

private:
    void CloseFile();
    // Makes held_ reach kHeldAhead bytes past position_, or the end of the file.
    void Hold();

    std::unique_ptr<ravelt::CMarcFile> file_;
    int fd_ = -1;
    int64_t position_ = 0;  // after the last read
    int skipped_ = 0;
    int damaged_ = 0;
    bool ended_ = false;
    std::vector<char16_t> buffer_;
    // The file's bytes from heldAt_: held_[0, heldSize_) of heldCapacity_
    // (not cleared: every byte used was read first).
    std::unique_ptr<char[]> held_;
    size_t heldCapacity_ = 0;
    size_t heldSize_ = 0;
    int64_t heldAt_ = 0;
    bool atEnd_ = false;  // held_ reaches the end of the file
};

}  // namespace qorp
