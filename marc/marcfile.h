// CMarcFile: ISO 2709 records and record text, MARC files in any character
// set, and subfield lookups by path.
//
// File operations take a POSIX file descriptor, start at its current offset
// and leave it after what they read or wrote. Character sets (`codePage`):
//   -1  UTF-16 little-endian, units as they are
//   -2  MARC-8: ASCII, extended-Latin bytes and EACC runs
//    0  the system code page (GBK); 65001 UTF-8; any other number by number
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marc/export.h"
#include "marc/marc.h"

namespace ravelt {

class RAVELT_API CMarcFile {
public:
    /// Capacity, in units, of the record-object reads.
    static constexpr long kReadUnits = 128000;
    /// Largest encoded record written to a file, in bytes.
    static constexpr long kWriteBytes = 128000;

    CMarcFile();
    virtual ~CMarcFile();

    void SetAttribute(long codePage, long addCrLf);
    void GetAttribute(long& codePage, long& addCrLf) const;
    void SetAttributeEx(long codePage, long addCrLf, long extra);
    void GetAttributeEx(long& codePage, long& addCrLf, long& extra) const;

    // ---- Conversions (use no attribute of the object) ----

    /// ISO 2709 text (one unit per character) to record text. Empty when the
    /// record cannot be framed (shorter than 24 units, no 0x1E after the label).
    static std::u16string Iso2Jinei(std::u16string_view iso);
    /// Buffer form: `text` holds `length` units of ISO 2709 on entry and the
    /// record text with its NUL on return; `capacity` is the size of `text` in
    /// units. Returns the text's length, or 0 (text "") when it is refused or
    /// does not fit. `scratch` is not needed and may be null.
    long Iso2Jinei(char16_t* text, char16_t* scratch, long length, long capacity);

    /// The record as ISO 2709 text with lengths counted in units. Empty when
    /// the record has no child, or a length or start does not fit its digits.
    static std::u16string Jinei2Iso(CMarc& record);
    /// Buffer form: 0 when the record is refused or does not fit `max` units
    /// with its NUL.
    long Jinei2Iso(CMarc& record, char16_t* out, long max);

    /// Recounts the label's record length and base address and every directory
    /// entry in bytes, for a record already encoded. False (record left as it
    /// is) when the record cannot be framed or a number does not fit.
    static bool FixByteLengths(std::span<char> record);

    /// The character set that a file's first bytes show, as reading finds it
    /// at the start of a file: UTF-16LE (-1) by its byte-order mark (`extra`
    /// 1) or by its bytes (`extra` 0: most units of a record's label,
    /// directory and terminators are ASCII, with a zero high byte, whatever
    /// stands first); UTF-8 (65001) by its mark (`extra` 1); otherwise the
    /// system code page (0, `extra` left alone), whose records are each read
    /// as UTF-8 when their bytes are. `head`: the first 2,048 bytes or fewer.
    static long DetectForm(std::string_view head, long& extra);
    /// Bytes of one record read from a file or a server to UTF-16 ISO 2709
    /// text: decoded with the code page (-2: MARC-8), control characters
    /// blanked, EACC runs converted. `style` (may be null) receives 3 or 4
    /// when runs were found, else is left alone.
    static std::u16string DecodeRecord(std::string_view bytes, long codePage,
                                       long* style = nullptr);
    /// DecodeRecord followed by Iso2Jinei.
    static std::u16string BytesToJinei(std::string_view bytes, long codePage);
    /// ISO 2709 text to bytes in a character set with byte lengths fixed;
    /// `extra` is the EACC escape style for -2. Empty when refused.
    static std::string EncodeRecord(std::u16string_view iso, long codePage, long extra);

    // ---- Files ----

    /// The next record as record text into `out` (with its NUL). -1 at the
    /// end of data (fewer than 24 bytes left), 0 when the record is skipped
    /// (does not fit, cannot be framed). Bytes before a record's first digit
    /// (line ends, NULs, other junk) are skipped; 2,048 bytes without any
    /// digit are passed over with 0, and the next read goes on after them.
    /// In a file of the system code page (found or set), each record whose
    /// bytes are UTF-8 (or whose MARC 21 label says so, "a" at position 9,
    /// and whose bytes are not GBK instead) is read as UTF-8, and the code
    /// page reported follows the records.
    /// A file of an 8-bit character set other than UTF-8 whose records show
    /// EACC runs reports -2 and the escape style found from then on, so
    /// records appended with this object are MARC-8 again; but only the runs
    /// are read as MARC-8: the other bytes stay in the file's own character
    /// set, so GBK text is never taken for extended-Latin letters. A caller
    /// who sets -2 gets MARC-8 throughout.
    ///
    /// The file is read ahead in large blocks; what was read ahead serves
    /// the next read only when it starts where this one left the file.
    ///
    /// A read that starts where the previous read of this object left the
    /// file costs one seek; any other costs two.
    long ReadFromIso2709(char16_t* out, long capacity, int fd);
    /// \brief The record at `position` of the file, read exactly as the
    /// form above reads it there, but the file's own offset is neither
    /// consulted nor moved: the caller keeps its place. `position` receives
    /// where the read ended unless the result is -1. A caller that walks the
    /// file front to back this way costs no system call but the large reads
    /// ahead, where the form above costs one seek a record.
    long ReadFromIso2709(char16_t* out, long capacity, int fd, long long& position);
    /// Bytes past the read position that a read from memory may look at.
    static constexpr size_t kHeldAhead = 512 * 1024;
    /// \brief The next record of a file whose bytes the caller holds in
    /// memory, read exactly as the handle form reads it, without any system
    /// call. `held` are the file's bytes from offset `heldAt`; they reach the
    /// end of the file or at least kHeldAhead bytes past `position`.
    /// `position` is where the read starts and, unless the result is -1,
    /// receives where it ended.
    long ReadFromIso2709(char16_t* out, long capacity, std::string_view held, long long heldAt,
                         long long& position);
    /// Reads into a buffer of kReadUnits and loads a positive result into
    /// the record unless `noLoad`.
    long ReadFromIso2709(CMarc& record, int fd, int noLoad = 0);
    /// The record before the one that ends at the current offset. Every
    /// read moves back or gives -1, stray record terminators or not.
    long ReadPrevRecord(char16_t* out, long capacity, int fd);
    long ReadPrevRecord(CMarc& record, int fd);
    /// Appends ISO 2709 text of `length` units. Returns `length` for -1 and
    /// -2, the bytes written for the others, 0 when the record was not
    /// written (too long) and -1 when writing failed.
    long AppendToIso2709(const char16_t* text, long length, int fd);
    /// The record through Jinei2Iso: its length in units when written, 0 when
    /// it could not be written (no child, too long), -1 when writing failed.
    long AppendToIso2709(CMarc& record, int fd);
    /// The record in the file's character set into `out`, which holds
    /// 2 * `max` bytes: -1 copies units and NUL (result: units); -2 encodes
    /// and ends with a NUL (result: bytes without NUL); others encode the
    /// text and its NUL (result: bytes with NUL). 0 when it does not fit.
    long CvtCharset(const char16_t* iso, char* out, long max);

    // ---- Subfield lookups by path ----

    int AccessSubFld(CMarc& record, const char16_t* tag, const char16_t* code);
    int AccessSubFld(CMarc& record, const char16_t* tag, const char16_t* groupCode,
                     const char16_t* groupKey, const char16_t* code);
    CSubField GetSpecifySubFld(CMarc& record, const char16_t* tag, const char16_t* code);
    CSubField GetSpecifySubFld(CMarc& record, const char16_t* tag, const char16_t* groupCode,
                               const char16_t* groupKey, const char16_t* code);

private:
    long ReadAt(char16_t* out, long capacity, int fd, long long start);
    long ReadUtf16(char16_t* out, long capacity, int fd, long long start);
    long Deliver(std::u16string_view iso, char16_t* out, long capacity);
    /// Appends the record text of ISO 2709 text to `out`; false (and `out`
    /// as it was) when the record cannot be framed.
    static bool AppendJinei(std::u16string_view iso, std::u16string& out);
    /// The file's bytes from `offset`, `want` of them or fewer at the end of
    /// the file, from the read-ahead window (filled at need). The view holds
    /// until the next call.
    std::string_view Window(int fd, long long offset, size_t want);
    /// Notes `offset` as the place where the read ends and the next one
    /// continues; the public operations move the file there.
    void LeaveAt(long long offset);
    /// The first read of a handle, or one at a place the object did not leave
    /// it: finds the position, reads, leaves the file after the record.
    long ReadFromHandle(char16_t* out, long capacity, int fd);

    long codePage_ = -1;
    long addCrLf_ = 0;
    long extra_ = 0;
    // When EACC runs turned a file of another 8-bit character set into
    // MARC-8 (-2): the character set its bytes outside the runs are still
    // read in, so that text of that character set is never taken for
    // extended-Latin letters. kNoTextCodePage otherwise.
    static constexpr long kNoTextCodePage = -100;
    long textCodePage_ = kNoTextCodePage;
    // A file of the system code page: each record whose bytes are UTF-8 is
    // read as UTF-8.
    bool guessUtf8_ = false;

    // Read-ahead: records are taken from a window of the file read in large
    // blocks. The window serves a read only where the previous read left the
    // file; any other position starts it afresh from the file.
    std::vector<char> window_;
    long long windowAt_ = 0;  // file offset of window_[0]
    size_t windowHeld_ = 0;   // bytes of window_ that hold file data
    int windowFd_ = -1;
    long long lastEnd_ = -1;  // where the last read left windowFd_
    // A read from memory: the caller's bytes take the place of the window.
    bool inMemory_ = false;
    std::string_view memory_;
    long long memoryAt_ = 0;
    // Reused from record to record.
    std::u16string text_;
    std::u16string jinei_;
};

}  // namespace ravelt

/// The record text in a character set as ISO 2709 bytes: `out` holds
/// `outSize` bytes. Returns what CvtCharset returns, 0 on failure.
extern "C" RAVELT_API int OutMarc(const char16_t* text, int codePage, int extra, char* out,
                                  long outSize);
