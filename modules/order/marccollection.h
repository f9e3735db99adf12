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

/// \brief False when the bytes of one record, as the reader took them from
/// the file, show it damaged: cut off before the length its label gives, or
/// with a directory entry whose length or start is no number or that points
/// beyond the record's data. The record starts at the first digit (unit), as
/// the reader finds it; `utf16` counts in UTF-16LE units. A span that holds
/// no record the reader could have read counts as intact: the reader decided.
bool FramingIntact(std::string_view bytes, bool utf16);

/// ISO 2709 files in any character set the toolkit detects (UTF-16, UTF-8,
/// GBK, MARC-8 with EACC), read with one toolkit file object per file.
class Iso2709Collection : public MarcCollection {
public:
    Iso2709Collection();
    ~Iso2709Collection() override;

    int OpenFile(const std::filesystem::path& file) override;
    int64_t FilePosition() const override;
    std::u16string ReadRecord() override;
    int SkippedRecords() const override { return skipped_; }
    int DamagedRecords() const override { return damaged_; }

private:
    void CloseFile();
    // The file's bytes [from, to), read ahead in large blocks into window_.
    std::string_view Bytes(int64_t from, int64_t to);

    std::unique_ptr<ravelt::CMarcFile> file_;
    int fd_ = -1;
    int64_t position_ = 0;  // after the last read
    int skipped_ = 0;
    int damaged_ = 0;
    bool ended_ = false;
    std::vector<char16_t> buffer_;
    std::string window_;
    int64_t windowStart_ = 0;
};

}  // namespace qorp
