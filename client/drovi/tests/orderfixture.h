// Orders for tests and benchmarks: order databases written the way the order
// import writes them, record texts built from column values, and the status
// words of an order read back.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/core/bom.h"
#include "client/core/dataaccess.h"
#include "client/core/mrcfield.h"
#include "platform/codepage.h"

namespace drovitest {

/// One ordered book; an empty value leaves its subfield out.
struct OrderedBook {
    std::u16string Isbn;
    std::u16string Title;
    std::u16string Price;
    std::u16string Status = u"未查重";
};

inline std::filesystem::path InstalledTemplate() {
    return core::GetExeDir() / "Bin" / "cnmarc.xml";
}

/// \brief The record text that `model` (template loaded, columns built)
/// makes of the values named by column.
inline std::u16string RecordFromValues(core::TModifier& model,
                                       const std::map<std::u16string, std::u16string>& values) {
    std::vector<std::u16string> columns;
    model.GetColumns(columns);
    std::u16string lines;
    for (const auto& c : columns) {
        const auto v = values.find(c);
        lines += core::TModifier::EscapeValue(v == values.end() ? u"" : v->second) + u"\r\n";
    }
    return model.ValuesToXml(lines);
}

/// \brief Writes an order database as the order import does; empty on
/// success, else what went wrong.
inline std::string WriteOrder(const std::filesystem::path& file,
                              const std::vector<OrderedBook>& books,
                              const std::filesystem::path& templateFile = InstalledTemplate()) {
    std::filesystem::create_directories(file.parent_path());
    core::TDataAccess store;
    store.LoadTemplate(templateFile);
    store.SetFileName(platform::codepage::FromUtf8(file.string()));
    store.LoadTableNames();
    store.SetTableName(u"tbDownload");
    store.BuildColumnsFromTemplate();
    store.PrepareAppend();
    for (const OrderedBook& b : books) {
        const std::u16string record = RecordFromValues(
            store,
            {{u"ISBN", b.Isbn}, {u"Title", b.Title}, {u"Price", b.Price}, {u"iStatus", b.Status}});
        if (!store.AppendRecord(record))
            return "cannot append a record: " + platform::codepage::ToUtf8(store.ErrorText());
    }
    store.Close();
    return store.HasError() ? platform::codepage::ToUtf8(store.ErrorText()) : std::string();
}

/// \brief The iStatus of every record of an order, in table order.
inline std::vector<std::u16string> Statuses(const std::filesystem::path& file) {
    core::TDataAccess store;
    store.LoadTemplate(InstalledTemplate());
    store.SetFileName(platform::codepage::FromUtf8(file.string()));
    store.LoadTableNames();
    store.SetTableName(u"tbDownload");
    store.LoadColumns();
    store.Open();
    std::vector<std::u16string> out;
    for (store.First(); !store.Eof(); store.Next())
        out.push_back(core::GetMarcValue(store.GetCurrentRecord(), core::CnmarcPaths::Status));
    store.Close();
    return out;
}

}  // namespace drovitest
