#include "modules/order/orderimport.h"

#include <fstream>

#include "client/core/dataaccess.h"
#include "modules/order/datamarc.h"
#include "modules/order/fieldedit.h"
#include "platform/codepage.h"
#include "platform/fsutil.h"

namespace qorp {
namespace {

namespace fs = std::filesystem;

std::u16string U(const fs::path& p) {
    return platform::codepage::FromUtf8(p.string());
}

std::u16string Number(int n) {
    return platform::codepage::Widen(std::to_string(n));
}

}  // namespace

ImportResult ImportOrder(const fs::path& source, const fs::path& database,
                         const fs::path& programDir, std::unique_ptr<MarcCollection> reader) {
    ImportResult result;
    // The order database is named by the caller; it may only be created among
    // the orders, never anywhere else on the disk.
    if (!platform::fsutil::IsUnder(programDir / "Main", database) || database.filename().empty()) {
        result.error = u"订单数据库不在 Main 文件夹中: " + U(database);
        return result;
    }
    {
        std::error_code ec;
        std::ifstream in;
        if (fs::is_regular_file(source, ec))
            in.open(source, std::ios::binary);
        if (!in.is_open()) {
            result.error = u"无法读取文件: " + U(source);
            return result;
        }
        char head[64] = {};
        in.read(head, sizeof head);
        const auto n = static_cast<size_t>(in.gcount());
        if (n == 0) {
            result.error = u"文件为空: " + U(source);
            return result;
        }
        if (!LooksLikeIso2709(std::string_view(head, n))) {
            result.error = u"不是 MARC 文件: " + U(source);
            return result;
        }
    }

    TDataMarc marc(reader ? std::move(reader) : std::make_unique<Iso2709Collection>());
    core::TDataAccess store;
    store.SetLogin(u"", u"");
    store.LoadTemplate(programDir / "Bin" / "cnmarc.xml");
    store.SetFileName(U(database));
    store.LoadTableNames();
    store.SetTableName(u"tbDownload");
    store.SetKeepSource(true);
    store.BuildColumnsFromTemplate();
    if (store.HasError()) {
        result.error = store.ErrorText();
        return result;
    }
    if (store.ColumnCount() == 0) {
        result.error = u"记录模板无法读取: " + U(programDir / "Bin" / "cnmarc.xml");
        return result;
    }

    marc.SetFileName(U(source));
    marc.Open();
    if (marc.HasError()) {
        result.error = marc.ErrorText();
        return result;
    }
    store.PrepareAppend();
    if (store.HasError()) {
        result.error = store.ErrorText();
        return result;
    }
    marc.First();
    std::u16string stamped;  // reused from record to record
    while (!marc.Eof()) {
        const std::u16string text = marc.GetCurrentRecord();
        if (!text.empty()) {
            SetMarcValueInto(stamped, text, u"960$v", u"未查重");
            if (store.AppendRecord(stamped)) {
                ++result.imported;
            } else {
                ++result.failed;
            }
        }
        marc.Next();
    }
    result.skipped = marc.Reader().SkippedRecords();
    store.Close();
    marc.Close();
    if (store.HasError() && result.failed == 0) {
        result.error = store.ErrorText();
    } else if (result.imported == 0) {
        result.error = u"文件中没有可导入的记录: " + U(source);
    } else if (result.failed + result.skipped > 0) {
        result.error = u"导入 " + Number(result.imported) + u" 条记录，" +
                       Number(result.failed + result.skipped) + u" 条记录导入失败。";
    }
    return result;
}

}  // namespace qorp
