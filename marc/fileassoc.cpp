#include "marc/fileassoc.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "marc/elements-p.h"
#include "platform/codepage.h"
#include "platform/com/registry.h"
#include "platform/fsutil.h"
#include "platform/profile.h"

extern char** environ;

namespace ravelt {
namespace {

namespace fs = std::filesystem;
namespace cp = platform::codepage;
namespace reg = platform::registry;

constexpr size_t kValueUnits = 127;  // values are read into 256 bytes
// Ids up to this length are written out in full; with ".desktop" they make a
// file name well within 255 bytes.
constexpr size_t kMaxIdBytes = 200;
// Globs of ours outweigh the system's (shared-mime-info's own go up to 80)
// for the extensions the program claims.
constexpr int kGlobWeight = 100;
constexpr std::u16string_view kFileExts =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";

std::u16string Lower(std::u16string_view s) {
    return cp::AsciiLower(std::u16string(s));
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return Lower(a) == Lower(b);
}

std::u16string Read(const reg::Tree& tree, std::u16string_view key, std::u16string_view name = {}) {
    std::u16string v = tree.Get(key, name).value_or(u"");
    if (v.size() > kValueUnits)
        v.resize(kValueUnits);
    return v;
}

std::u16string ExtensionKey(std::u16string_view ext) {
    return reg::Join({reg::kClassesRoot, ext});
}

std::u16string CommandKey(std::u16string_view type) {
    return reg::Join({reg::kClassesRoot, type, u"shell", u"Open", u"Command"});
}

std::u16string UserChoiceKey(std::u16string_view ext) {
    return reg::Join({reg::kCurrentUser, kFileExts, ext});
}

std::u16string CommandText(std::u16string_view exe) {
    return u"\"" + std::u16string(exe) + u"\" \"%1\"";
}

// The user's choice names the program: the same path, or a part of it such
// as its file name.
bool ChoiceNames(std::u16string_view choice, std::u16string_view exe) {
    if (choice.empty())
        return false;
    return EqualsNoCase(choice, exe) || Lower(exe).find(Lower(choice)) != std::u16string::npos;
}

fs::path XdgHome(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v != nullptr && *v == '/')
        return v;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / fallback;
}

fs::path DataHome() {
    return XdgHome("XDG_DATA_HOME", ".local/share");
}

fs::path ConfigHome() {
    return XdgHome("XDG_CONFIG_HOME", ".config");
}

std::string XmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The program as one quoted Exec argument, then escaped as a desktop-file
// string value.
std::string ExecArgument(std::string_view exe) {
    std::string quoted = "\"";
    for (char c : exe) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

bool SafeLine(std::string_view s) {
    return s.find_first_of("\r\n") == std::string_view::npos;
}

void Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // A desktop without these tools simply has nothing to refresh.
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// The desktop's refresh after a change (SHChangeNotify of the registry).
void NotifyDesktop() {
    const fs::path data = DataHome();
    Run({"update-mime-database", (data / "mime").string()});
    Run({"update-desktop-database", (data / "applications").string()});
}

fs::path PackagesFolder() {
    return DataHome() / "mime" / "packages";
}

std::u16string Upper(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return out;
}

// The globs of one extension. Matching without case covers every spelling;
// the two case-sensitive ones win over a system type's case-sensitive glob,
// which a desktop consults before any glob that ignores case.
std::string GlobsOf(std::u16string_view extension) {
    const std::string lower = cp::ToUtf8(Lower(extension));
    const std::string upper = cp::ToUtf8(Upper(extension));
    if (!SafeLine(lower))
        return {};
    const std::string weight = " weight=\"" + std::to_string(kGlobWeight) + "\"";
    std::string globs = "    <glob pattern=\"*" + XmlEscape(lower) + "\"" + weight + "/>\n";
    globs +=
        "    <glob pattern=\"*" + XmlEscape(lower) + "\"" + weight + " case-sensitive=\"true\"/>\n";
    if (upper != lower) {
        globs += "    <glob pattern=\"*" + XmlEscape(upper) + "\"" + weight +
                 " case-sensitive=\"true\"/>\n";
    }
    return globs;
}

// The MIME package of a type: the globs of every extension whose key names it.
void WriteMimePackage(const reg::Tree& tree, std::u16string_view type) {
    const fs::path file = PackagesFolder() / (CFileAssoc::DesktopIdOf(type) + ".xml");
    std::string globs;
    for (const std::u16string& key : tree.SubKeys(reg::kClassesRoot)) {
        if (key.size() < 2 || key[0] != u'.')
            continue;
        if (!EqualsNoCase(Read(tree, ExtensionKey(key)), type))
            continue;
        globs += GlobsOf(key);
    }
    std::error_code ec;
    if (globs.empty()) {
        fs::remove(file, ec);
        return;
    }
    fs::create_directories(file.parent_path(), ec);
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"" +
        CFileAssoc::MimeTypeOf(type) + "\">\n    <comment>" + XmlEscape(cp::ToUtf8(type)) +
        "</comment>\n" + globs + "  </mime-type>\n</mime-info>\n";
    platform::fsutil::WriteFileAtomic(file, xml);
}

// Takes the extension out of every other package of ours, whatever type or
// build wrote it: an extension has one owner. The packages are ours, one
// glob to a line.
void RemoveFromOtherPackages(std::u16string_view extension, std::u16string_view owner) {
    const std::string pattern = "*" + XmlEscape(cp::ToUtf8(Lower(extension)));
    const std::string ownFile = CFileAssoc::DesktopIdOf(owner) + ".xml";
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(PackagesFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name == ownFile || !name.starts_with("ostrel-") || !name.ends_with(".xml"))
            continue;
        const std::optional<std::string> text = platform::fsutil::ReadFile(entry.path(), 1 << 20);
        if (!text)
            continue;
        std::string kept;
        bool changed = false;
        bool anyGlob = false;
        for (size_t start = 0; start < text->size();) {
            size_t end = text->find('\n', start);
            end = end == std::string::npos ? text->size() : end + 1;
            const std::string_view line = std::string_view(*text).substr(start, end - start);
            start = end;
            constexpr std::string_view kGlob = "<glob pattern=\"";
            const size_t at = line.find(kGlob);
            if (at != std::string_view::npos) {
                const size_t from = at + kGlob.size();
                const std::string_view value = line.substr(from, line.find('"', from) - from);
                if (cp::AsciiLower(std::string(value)) == pattern) {
                    changed = true;
                    continue;
                }
                anyGlob = true;
            }
            kept += line;
        }
        if (!changed)
            continue;
        if (anyGlob)
            platform::fsutil::WriteFileAtomic(entry.path(), kept);
        else
            fs::remove(entry.path(), ec);
    }
}

void WriteDesktopEntry(std::u16string_view type, std::u16string_view exe) {
    const std::string name = cp::ToUtf8(type);
    const std::string program = cp::ToUtf8(exe);
    if (!SafeLine(name) || !SafeLine(program))
        return;
    const fs::path file =
        DataHome() / "applications" / (CFileAssoc::DesktopIdOf(type) + ".desktop");
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + ExecArgument(program) +
        " %f\nMimeType=" + CFileAssoc::MimeTypeOf(type) + ";\nNoDisplay=true\n";
    platform::fsutil::WriteFileAtomic(file, entry);
}

fs::path MimeAppsList() {
    return ConfigHome() / "mimeapps.list";
}

// Takes the desktop entry off the type's "Removed Associations" (a list of
// ids, each ended by ";").
void ClearRemoval(std::u16string_view mime, std::u16string_view desktopId) {
    constexpr std::u16string_view kRemoved = u"Removed Associations";
    const std::u16string list = platform::profile::GetString(MimeAppsList(), kRemoved, mime, u"");
    std::u16string kept;
    bool found = false;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(u';', start);
        if (end == std::u16string::npos)
            end = list.size();
        const std::u16string_view id = std::u16string_view(list).substr(start, end - start);
        start = end + 1;
        if (id == desktopId)
            found = true;
        else if (!id.empty())
            kept += std::u16string(id) + u";";
    }
    if (!found)
        return;
    if (kept.empty())
        platform::profile::DeleteKey(MimeAppsList(), kRemoved, mime);
    else
        platform::profile::WriteString(MimeAppsList(), kRemoved, mime, kept);
}

}  // namespace

CFileAssoc::~CFileAssoc() = default;

std::string CFileAssoc::MimeTypeOf(std::u16string_view typeName) {
    return "application/x-" + DesktopIdOf(typeName);
}

std::string CFileAssoc::DesktopIdOf(std::u16string_view typeName) {
    // Letters and digits stand for themselves, "." becomes "-", and any other
    // unit "_" and its four hex digits: one name, one id, read back
    // unambiguously. Type names are compared without case, and so are ids.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id = "ostrel-";
    for (char16_t c : Lower(typeName)) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            id += static_cast<char>(c);
        } else if (c == u'.') {
            id += '-';
        } else {
            id += '_';
            for (int shift = 12; shift >= 0; shift -= 4)
                id += kHex[(c >> shift) & 0xF];
        }
    }
    // A file name holds 255 bytes: a longer id keeps its start and a hash of
    // the whole name, and is then longer than any id written out in full.
    if (id.size() > kMaxIdBytes) {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (char c : id) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        id.resize(kMaxIdBytes - 16);
        id += '-';
        for (int shift = 60; shift >= 0; shift -= 4)
            id += kHex[(hash >> shift) & 0xF];
    }
    return id;
}

void CFileAssoc::CreateTypeAssociation(const char16_t* extension, const char16_t* typeName,
                                       const char16_t* executable) {
    const std::u16string_view ext = detail::View(extension);
    const std::u16string_view type = detail::View(typeName);
    const std::u16string_view exe = detail::View(executable);
    if (ext.empty() || type.empty())
        return;
    reg::Tree after;
    reg::Update([&](reg::Tree& tree) {
        tree.Set(ExtensionKey(ext), {}, type);
        if (tree.HasKey(UserChoiceKey(ext)))
            tree.DeleteValue(UserChoiceKey(ext), u"Application");
        tree.Set(CommandKey(type), {}, CommandText(exe));
        after = tree;
    });
    WriteMimePackage(after, type);
    RemoveFromOtherPackages(ext, type);
    WriteDesktopEntry(type, exe);
    // The user's default for the type is this program from now on, and an
    // earlier choice that took the program off the type's list is undone.
    const std::u16string mime = cp::FromUtf8(MimeTypeOf(type));
    const std::u16string desktopId = cp::FromUtf8(DesktopIdOf(type) + ".desktop");
    platform::profile::WriteString(MimeAppsList(), u"Default Applications", mime, desktopId);
    ClearRemoval(mime, desktopId);
    NotifyDesktop();
}

void CFileAssoc::DeleteTypeAssociation(const char16_t* extension, const char16_t* typeName,
                                       const char16_t* executable) {
    const std::u16string_view ext = detail::View(extension);
    const std::u16string_view type = detail::View(typeName);
    const std::u16string_view exe = detail::View(executable);
    if (ext.empty())
        return;
    bool removedExtension = false;
    reg::Tree after;
    reg::Update([&](reg::Tree& tree) {
        if (EqualsNoCase(Read(tree, ExtensionKey(ext)), type)) {
            removedExtension = tree.DeleteKey(ExtensionKey(ext));
        } else if (ChoiceNames(Read(tree, UserChoiceKey(ext), u"Application"), exe)) {
            tree.DeleteValue(UserChoiceKey(ext), u"Application");
        }
        after = tree;
    });
    if (removedExtension) {
        WriteMimePackage(after, type);
        NotifyDesktop();
    }
}

int CFileAssoc::QueryTypeAssociation(const char16_t* extension, const char16_t* typeName,
                                     const char16_t* executable) {
    const std::u16string_view ext = detail::View(extension);
    const std::u16string_view type = detail::View(typeName);
    const std::u16string_view exe = detail::View(executable);
    const reg::Tree tree = reg::Load();
    if (ChoiceNames(Read(tree, UserChoiceKey(ext), u"Application"), exe))
        return 1;
    const std::u16string command = Read(tree, CommandKey(type));
    const std::u16string owner = Read(tree, ExtensionKey(ext));
    return !command.empty() && EqualsNoCase(command, CommandText(exe)) && !owner.empty() &&
                   EqualsNoCase(owner, type)
               ? 1
               : 0;
}

}  // namespace ravelt
