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
    /// \brief Records passed over because their framing is damaged (see
    /// Framing), and stretches of bytes between records that are no padding.
    virtual int DamagedRecords() const = 0;
    /// \brief Whether anything read so far began with a record label: a file
    /// without one holds no MARC record, whatever stretches it counted.
    virtual bool FoundLabel() const { return true; }
};

/// How the bytes the reader took for one record stand. A record whose own
/// numbers agree with its bytes (record length, base address, and every
/// directory entry's start and length ending on a field terminator) is whole
/// whatever its data holds. Suppliers' files often count those numbers in
/// another character set; such a record is judged by the structure the reader
/// pairs (the record terminator, whole 12-unit entries, the field terminators
/// after the directory), and the label of a record that begins inside it
/// marks a cut.
struct Framing {
    /// The record is whole and is read as the reader took it (or, with
    /// `byStarts`, as rebuilt from its directory).
    bool whole = true;
    /// Bytes from the start of the span to the label of a second record: the
    /// record was cut short, or lost its terminator, and the next one follows.
    /// npos when there is none.
    size_t next = std::string_view::npos;
    /// Bytes before the record's first digit that are no padding between
    /// records (line ends, blanks, NULs, 0x1A, stray record terminators, a
    /// byte-order mark at the start of the file): a damaged stretch of their
    /// own.
    bool strayBefore = false;
    /// Records other than the first that begin in the damaged part of the
    /// span and whose labels are too damaged to read on from: counted only.
    int alsoDamaged = 0;
    /// The span holds nothing but such padding.
    bool padding = false;
    /// The span begins with a record label (at its first digit).
    bool label = false;
    /// Not empty for a record whose numbers agree with its bytes but whose
    /// terminated fields do not pair one by one with its entries (an entry lost
    /// from the directory, a field no entry names): the span rebuilt with one
    /// terminated field per entry, in data order, taken by the entries' starts
    /// and lengths. It is read in place of the span.
    std::string byStarts;
};

/// \brief Judges one span as the reader took it: from where the last read
/// ended up to and including the first record terminator after the record's
/// first digit (unit), or to where the reader stopped without one. `utf16`
/// counts in UTF-16LE units; `fileStart` says the span begins the file. A
/// span that holds no label and directory is left to the reader.
Framing JudgeFraming(std::string_view bytes, bool utf16, bool fileStart = false);

/// \brief True when the bytes hold nothing but padding between records.
bool IsPadding(std::string_view bytes, bool utf16, bool fileStart = false);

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
    bool FoundLabel() const override { return labels_; }

private:
    void CloseFile();
    // Makes held_ reach kHeldAhead bytes past position_, or the end of the file.
    void Hold();

    std::unique_ptr<ravelt::CMarcFile> file_;
    int fd_ = -1;
    int64_t position_ = 0;  // after the last read
    int skipped_ = 0;
    int damaged_ = 0;
    bool labels_ = false;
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
