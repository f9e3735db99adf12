#include "modules/order/marccollection.h"

#include <fcntl.h>
#include <unistd.h>

#include "marc/marcfile.h"

namespace qorp {
namespace {

// Room for the largest record ISO 2709 can frame (99,999 bytes) as record text.
constexpr long kRecordUnits = 400000;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool LooksLikeIso2709(std::string_view head) {
    bool utf16 = false;
    if (head.starts_with("\xEF\xBB\xBF")) {
        head.remove_prefix(3);
    } else if (head.starts_with("\xFF\xFE")) {
        head.remove_prefix(2);
        utf16 = true;
    } else if (head.size() >= 2 && IsDigit(head[0]) && head[1] == '\0') {
        utf16 = true;
    }
    const size_t step = utf16 ? 2 : 1;
    // Line ends and blanks between records are allowed before the first one.
    while (head.size() >= step && (head[0] == '\r' || head[0] == '\n' || head[0] == ' ') &&
           (step == 1 || head[1] == '\0')) {
        head.remove_prefix(step);
    }
    if (head.size() < 5 * step)
        return false;
    for (size_t i = 0; i < 5; ++i) {
        if (!IsDigit(head[i * step]) || (utf16 && head[i * step + 1] != '\0'))
            return false;
    }
    return true;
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
    ended_ = false;
    position_ = 0;
    file_ = std::make_unique<ravelt::CMarcFile>();
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return -1;
    // The record count is the number of record terminators: a cheap pass
    // that needs no decoding.
    int count = 0;
    char block[65536];
    for (ssize_t n; (n = ::read(fd_, block, sizeof block)) > 0;) {
        for (ssize_t i = 0; i < n; ++i)
            count += block[i] == '\x1D';
    }
    ::lseek(fd_, 0, SEEK_SET);
    position_ = 0;
    return count;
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
        const int64_t before = position_;
        const long n = file_->ReadFromIso2709(buffer_.data(), kRecordUnits, fd_);
        position_ = static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR));
        if (n > 0)
            return std::u16string(buffer_.data(), static_cast<size_t>(n));
        if (n < 0 || position_ <= before) {
            // The end of the data, or a reader that no longer moves on.
            ended_ = true;
            return {};
        }
        ++skipped_;  // a record that could not be read; the next one may
    }
}

}  // namespace qorp
