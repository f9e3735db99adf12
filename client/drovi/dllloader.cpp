/*
 * Loads provider modules from a folder, binds their exported functions and keeps each one in a
 * list that is searched by name or index. Raw bytes pass through ReadProviderLines to become text
 * lines, and LoadAll splits each line, checks the file name and hands the path to Load. A module
 * joins the list only after its required exports are bound and its Create has run. Lookups return
 * copies of the function table, whose pointers hold only until UnloadAll, which LoadAll and the
 * destructor also run.
 */
#include "client/drovi/dllloader.h"

#include <QCoreApplication>
#include <QEvent>

#include "client/drovi/prompts.h"
#include "platform/codepage.h"
#include "platform/lines.h"
#include "platform/module.h"

namespace drovi {
namespace {

const QString kLoaderCaption = QStringLiteral("动态链接库");

QString PathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

void ReportLoadFailure(const std::filesystem::path& path) {
    Prompts::Error(QStringLiteral("无法加载 \"%1\" ！").arg(PathText(path)), kLoaderCaption);
}

QString FromSystem(std::string_view bytes) {
    const std::u16string text = platform::codepage::FromGbk(bytes);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::optional<ProviderLine> ParseProviderLine(const QString& line) {
    // Only the first '=' splits, and nothing is trimmed: "A=b=c" gives "A" and "b=c", while "A="
    // gives an empty second part.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return std::nullopt;
    return ProviderLine{line.left(eq), line.mid(eq + 1)};
}

QStringList ReadProviderLines(std::string_view bytes) {
    // A lone CR ends a line as well; SplitLines knows LF and CR LF.
    std::string text(bytes);
    // Changing the byte in place keeps the CR LF pairs whole: "a\rb\r\nc" becomes "a\nb\r\nc",
    // three lines rather than four.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            text[i] = '\n';
    }
    QStringList lines;
    for (std::string_view line : platform::SplitLines(text))
        lines.append(FromSystem(line));
    return lines;
}

bool IsPlainModuleFileName(const QString& file) {
    if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String(".."))
        return false;
    for (QChar c : file) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

TDllLoader::TDllLoader(platform::messages::Handle ownerWindow) : ownerWindow_(ownerWindow) {}

TDllLoader::~TDllLoader() {
    UnloadAll();
}

void TDllLoader::Load(const std::filesystem::path& path, const QString& name) {
    auto module = std::make_unique<platform::Module>(path);
    if (!module->IsLoaded()) {
        ReportLoadFailure(path);
        return;
    }
    TDll dll;
    dll.Name = name;
    bool missing = false;
    // A missing export does not stop the binding, so the user gets one message for each absent
    // function before the module is given up.
    auto bind = [&](const char* exportName, auto*& slot) {
        using F = std::remove_pointer_t<std::remove_reference_t<decltype(slot)>>;
        slot = module->Function<F>(exportName);
        if (!slot) {
            missing = true;
            Prompts::Error(
                QStringLiteral("无法加载函数 \"%1()\" ！").arg(QLatin1String(exportName)),
                kLoaderCaption);
        }
    };
    bind("Create", dll.Create);
    bind("TypeTrans", dll.TypeTrans);
    bind("UploadOrder", dll.UploadOrder);
    bind("GetURL", dll.GetURL);
    bind("GetCookie", dll.GetCookie);
    bind("Destroy", dll.Destroy);
    if (missing)
        return;  // the module is closed again as `module` goes
    // These two exports are optional: their absence is not reported, and the slot must be tested
    // before a call.
    dll.GetUploadError = module->Function<TDll::TextFn>("GetUploadError");
    dll.GetUploadTimeout = module->Function<TDll::SecondsFn>("GetUploadTimeout");
    // The raw pointer stays valid after the move below, since moving the unique_ptr hands over the
    // same Module object.
    dll.Module = module.get();
    dll.Create(ownerWindow_);
    entries_.push_back(Entry{std::move(dll), std::move(module)});
}

void TDllLoader::LoadAll(const QStringList& providerLines, const std::filesystem::path& binFolder) {
    UnloadAll();
    for (const QString& line : providerLines) {
        auto entry = ParseProviderLine(line);
        if (!entry)
            continue;
        // Built before the name check because the failure message shows the path too.
        const std::filesystem::path path = binFolder / entry->ModuleFile.toStdString();
        if (!IsPlainModuleFileName(entry->ModuleFile)) {
            // Only files in Bin/ are provider modules.
            ReportLoadFailure(path);
            continue;
        }
        Load(path, entry->Name);
    }
}

void TDllLoader::UnloadAll() {
    // Destroy has to run while the library is still loaded, so closing comes last for each entry.
    for (Entry& entry : entries_) {
        if (entry.dll.Destroy)
            entry.dll.Destroy();
        // Objects the module handed to the event loop for deletion still run
        // its code: they go before the library does.
        if (QCoreApplication::instance())
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        entry.module->Close();
    }
    entries_.clear();
}

TDll TDllLoader::FindByName(const QString& name) const {
    const int i = IndexOf(name);
    return i < 0 ? TDll{} : entries_[static_cast<size_t>(i)].dll;
}

TDll TDllLoader::GetByIndex(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return entries_[static_cast<size_t>(index)].dll;
}

// The comparison is exact and case-sensitive; with duplicate names the entry loaded first wins.
int TDllLoader::IndexOf(const QString& name) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].dll.Name == name)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace drovi
