/*
 * Walks the rows of an order that pass a status filter once, front to back, and returns either
 * their ISBNs or an error text with an empty list.
 */
#include "modules/order/orderisbns.h"

#include "client/core/dataaccess.h"
#include "client/core/mrcfield.h"
#include "platform/codepage.h"

namespace qorp {

IsbnList CollectIsbns(const std::filesystem::path& database,
                      const std::filesystem::path& programDir) {
    IsbnList out;
    std::error_code ec;
    // With ec passed, a path that cannot be examined is reported as an error text like a missing
    // file, instead of throwing.
    if (!std::filesystem::is_regular_file(database, ec)) {
        out.error = u"订单文件不存在: " + platform::codepage::FromUtf8(database.string());
        return out;
    }
    core::TDataAccess store;
    store.SetLogin(u"", u"");
    store.LoadTemplate(programDir / "Bin" / "cnmarc.xml");
    // One condition: iStatus = "已查重", compared as text.
    std::u16string filter;
    // A separator follows each of the six fields, the empty first and last included.
    for (std::u16string_view field : {u"", u"iStatus", u"=", u"已查重", u"ftString", u""}) {
        filter += field;
        filter += core::kFieldSeparator;
    }
    filter += core::kRecordSeparator;
    store.SetFilter(filter);
    store.SetFileName(platform::codepage::FromUtf8(database.string()));
    store.LoadTableNames();
    store.SetTableName(u"tbDownload");
    store.LoadColumns();
    store.Open();
    // The only error check for the store calls above, made before any row is read.
    if (store.HasError()) {
        out.error = store.ErrorText();
        return out;
    }
    store.First();
    while (!store.Eof()) {
        const std::u16string record = store.GetCurrentRecord();
        // Repeated ISBNs are kept, in row order.
        out.isbns.push_back(platform::codepage::ToGbk(core::GetMarcValue(record, u"010$a")));
        store.Next();
    }
    store.Close();
    return out;
}

}  // namespace qorp
