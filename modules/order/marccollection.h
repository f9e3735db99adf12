// The record source of the order import: a MARC file read record by record
// as record text. It takes the place of an outside reader component with the
// same three calls (OpenFile, FilePosition, ReadRecord).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ravelt {
class CMarcFile;
}

namespace qorp {

/// One stretch of the file as the reader accounted for it.
struct Stretch {
    enum class Kind { Record, ByFields, Padding, Damaged };
    Kind kind;
    int64_t from;  ///< byte offset of its first byte
    int64_t to;    ///< byte offset after its last byte
    int records;   ///< 1 for Record and ByFields, 0 for Padding, 1 or more for Damaged
};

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
    /// \brief Records passed over because they are damaged, counted as the
    /// Damaged stretches of Accounting count them.
    virtual int DamagedRecords() const = 0;
    /// \brief Whether anything read so far began with a record label: a file
    /// without one holds no MARC record, whatever stretches it counted.
    virtual bool FoundLabel() const { return true; }
    /// \brief How every byte read so far was accounted for, in file order; after the last
    /// record has been read the stretches cover the whole file exactly once.
    virtual const std::vector<Stretch>& Accounting() const;  // empty for readers that keep none
    /// \brief Records read by their fields alone because their numbers agree in no counting.
    virtual int ByFieldsRecords() const { return 0; }
    /// \brief Terminated fields that stood after the last field a record's
    /// directory names, and so were not read with it.
    virtual int UnlistedFields() const { return 0; }
};

/// ISO 2709 files in any character set the toolkit detects (UTF-16, UTF-8,
/// GBK, MARC-8 with EACC), read by agreement: a record is where its own
/// numbers agree with its bytes. Its label has a record length and a base
/// address in digits; its directory is whole 12-unit entries up to a field
/// terminator, with the base address right after it; and its entries, taken
/// in the order of their starts, tile the data from 0 on, each naming one
/// field that ends on its field terminator and holds no other. The lengths
/// may count the file's own units, UTF-16 units, the bytes of the character
/// set the file was converted from (UTF-8 in a GBK file, GBK in a UTF-8 or
/// UTF-16 file) or characters, the same way throughout one record. A record
/// of a single field agrees only when its record length agrees as well.
///
/// Such a record is read by its directory, whatever its data holds and
/// whatever its record length says; a missing record terminator, or a field
/// terminator in its place, costs it nothing; terminated fields after its
/// last entry are left out, as a reader by the directory leaves them, and
/// counted (UnlistedFields).
///
/// Everything between such records that is not padding (CR, LF, blanks, NUL,
/// 0x1A, stray record terminators, byte-order marks) is a damaged stretch,
/// counted as one damaged record plus one for each further readable label in
/// it: a label followed by a directory of whole entries whose own numbers
/// agree with each other (starts that tile from 0, a record length of base
/// address, data and terminator), or of which at least two entries name
/// fields of the data by their starts.
///
/// In a file whose writer counts its own way (no record of the file agrees
/// in a counting that its text outside ASCII tells apart from the others),
/// a record whose numbers agree in no counting is read by its fields in turn
/// (ByFieldsRecords) when its directory tiles, it holds one terminated field
/// per entry and then its record terminator, and no readable label stands in
/// it. In any other file the same record is damaged: a record spliced from
/// two, or with a false entry, has that shape too.
///
/// The file is read once, front to back, in large blocks; every byte is
/// looked at a bounded number of times.
class Iso2709Collection : public MarcCollection {
public:
    Iso2709Collection();
    ~Iso2709Collection() override;

    /// \brief The count is that of the record terminators in the first block
    /// read.
    int OpenFile(const std::filesystem::path& file) override;
    int64_t FilePosition() const override;
    std::u16string ReadRecord() override;
    int SkippedRecords() const override;
    int DamagedRecords() const override;
    bool FoundLabel() const override;
    const std::vector<Stretch>& Accounting() const override;
    int ByFieldsRecords() const override;
    int UnlistedFields() const override;

    struct Reading;  // what framing keeps between reads

private:
    void CloseFile();
    // Makes held_ reach the framing's look-ahead past position_, or the end
    // of the file.
    void Hold();

    std::unique_ptr<ravelt::CMarcFile> file_;
    std::unique_ptr<Reading> reading_;
    int fd_ = -1;
    int64_t position_ = 0;  // bytes: everything before is accounted for
    bool ended_ = false;
    std::vector<char16_t> buffer_;
    // The file's bytes from heldAt_: held_[0, heldSize_) of heldCapacity_
    // (not cleared: every byte used was read first).
    std::unique_ptr<char[]> held_;
    size_t heldCapacity_ = 0;
    size_t heldSize_ = 0;
    int64_t heldAt_ = 0;
    bool atEnd_ = false;  // held_ reaches the end of the file
    int64_t size_ = 0;    // the file's size when it was opened
};

}  // namespace qorp
