/*
 * Hands a reader's records on one at a time: Open must succeed before GetCurrentRecord returns
 * text, and an empty record from the reader sets the end mark.
 */
#include "modules/order/datamarc.h"

namespace qorp {

TDataMarc::TDataMarc(std::unique_ptr<MarcCollection> reader) : reader_(std::move(reader)) {}

TDataMarc::~TDataMarc() = default;

void TDataMarc::Open() {
    const int count = reader_->OpenFile(FilePath());
    if (count < 0) {
        SetError(u"无法打开文件: " + FileName());
        return;
    }
    recCount_ = count;
    SelectRecord(static_cast<int>(reader_->FilePosition()));
    active_ = true;
}

std::u16string TDataMarc::GetCurrentRecord() {
    if (!active_)
        return {};
    std::u16string record = reader_->ReadRecord();
    recNo_ = static_cast<int>(reader_->FilePosition());
    if (record.empty())
        eof_ = true;
    return record;
}

// Clears just the end mark: the reader is not moved back, so reading goes on from where it stood.
void TDataMarc::First() {
    if (active_)
        eof_ = false;
}

}  // namespace qorp
