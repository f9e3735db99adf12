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
};

/// \brief True when the first bytes of a file look like ISO 2709: after an
/// optional byte-order mark and line ends, five digits of record length
/// (8-bit or UTF-16LE).
bool LooksLikeIso2709(std::string_view head);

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

private:
    void CloseFile();

    std::unique_ptr<ravelt::CMarcFile> file_;
    int fd_ = -1;
    int64_t position_ = 0;  // after the last read
    int skipped_ = 0;
    bool ended_ = false;
    std::vector<char16_t> buffer_;
};

}  // namespace qorp
