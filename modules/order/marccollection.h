// The record source of the order import: a MARC file read record by record
// as record text. It takes the place of an outside reader component with the
// same three calls (OpenFile, FilePosition, ReadRecord).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "marc/cvtcode.h"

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
    /// \brief Records read by their directory whose record length or base
    /// address disagrees with their content: such a number can be all that
    /// is left of a record lost before it.
    virtual int MislabelledRecords() const { return 0; }
};

/// ISO 2709 files in any character set the toolkit detects (UTF-16, UTF-8,
/// GBK, MARC-8 with EACC), read by agreement: a record is where its own
/// numbers agree with its bytes. Its label has a record length and a base
/// address in digits; its directory is whole 12-unit entries up to a field
/// terminator, with the base address right after it; and its entries, taken
/// in the order of their starts, tile the data from 0 on, each naming one
/// field that ends on its field terminator and holds no other. The lengths
/// may count the file's own units, UTF-16 units, the file's bytes in a
/// UTF-16 file, the bytes of the other character set (UTF-8 for GBK text,
/// GBK for UTF-8 or UTF-16 text) or characters, the same way throughout one
/// record. A record of a single field agrees only when its record length
/// agrees as well.
///
/// Agreement is judged record by record, as a file may join several
/// writers' files: a record agrees in the countings the file has shown (those
/// of the last records whose text outside ASCII told countings apart), or in
/// another when its record length agrees there too and it proves it, by two
/// or more fields outside ASCII or by the record after it agreeing so as
/// well. Each record is read in its own character set: UTF-8 when its bytes
/// are, MARC-8 when it proves so by its EACC escapes and extended-Latin
/// bytes, else the system code page. In a UTF-16 file the units may begin
/// on odd bytes after a stretch of damage: records are found at either.
///
/// Such a record is read by its directory, whatever its data holds; a record
/// length that alone is false is counted (MislabelledRecords), as it may be
/// all that is left of a record lost before it; a missing record terminator,
/// or a field terminator in its place, costs it nothing; terminated fields
/// after its last entry are left out, as a reader by the directory leaves
/// them, and counted (UnlistedFields).
///
/// Everything between such records that is not padding (CR, LF, blanks, NUL,
/// 0x1A, stray record terminators, byte-order marks) is a damaged stretch,
/// counted as one damaged record plus one for each further readable label in
/// it: a label followed by a directory of whole entries whose own numbers
/// agree with each other (starts that tile from 0, a record length of base
/// address, data and terminator), or of which at least two entries name
/// fields of the data by their starts.
///
/// Where the toolkit's reader begins a record (at the start of the file or
/// after a record terminator), a record that does not agree but whose label
/// and directory are whole and whose terminated fields, then its record
/// terminator, number exactly its entries is read as that reader reads it
/// when its numbers prove no splice: by its directory when only its base
/// address is false (counted with MislabelledRecords); by its fields in turn
/// (ByFieldsRecords), when no readable label stands in it, if its writer left
/// every start at 0 with every length right, or counted its own way (starts
/// that tile its lengths, all of them off by the same amount in one
/// counting, or, in a file that has shown no counting, none agreeing in
/// any). A record in which some lengths agree and others do not, or none
/// where the other records agree, is what a splice looks like: it is
/// damaged.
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
    int MislabelledRecords() const override;

    struct Reading;  // what framing keeps between reads

private:
    void CloseFile();
    // Makes held_ reach the framing's look-ahead past position_, or the end
    // of the file.
    void Hold();

    std::unique_ptr<ravelt::CMarcFile> file_;  // reads UTF-16 records
    ravelt::CCvtCode latin_{u"Latin"};         // tells MARC-8 records
    std::unique_ptr<Reading> reading_;
    int fd_ = -1;
    int64_t position_ = 0;  // bytes: everything before is accounted for
    bool ended_ = false;
    std::vector<char16_t> buffer_;  // a UTF-16 record as record text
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
