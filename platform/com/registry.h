// The per-user registry: one file in the system folder holding keys (paths
// such as "HKEY_CLASSES_ROOT\CLSID\{...}\InProcServer32", compared without
// regard to letter case) with a default value (empty name) and named values.
//
// Readers take a shared lock, writers an exclusive one; a write reads the
// file, applies its edit and replaces the file atomically, so concurrent
// writers never lose each other's keys.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::registry {

inline constexpr std::u16string_view kClassesRoot = u"HKEY_CLASSES_ROOT";
inline constexpr std::u16string_view kCurrentUser = u"HKEY_CURRENT_USER";

/// \brief The registry file: $OSTREL_SYSTEM_DIR (or the system folder)/registry.dat.
std::filesystem::path FilePath();

/// \brief Joins key path components with backslashes.
std::u16string Join(std::initializer_list<std::u16string_view> parts);

/// \brief The registry's content in memory.
class Tree {
public:
    /// \brief The value, or none when the key or the value does not exist.
    std::optional<std::u16string> Get(std::u16string_view key, std::u16string_view name = {}) const;
    /// \brief Creates the key (and its parents) when needed and sets the value.
    void Set(std::u16string_view key, std::u16string_view name, std::u16string_view value);
    /// \brief Creates the key (and its parents) when needed.
    void CreateKey(std::u16string_view key);
    /// \brief Removes one value; false when it did not exist.
    bool DeleteValue(std::u16string_view key, std::u16string_view name);
    /// \brief Removes the key with all its subkeys; false when it did not exist.
    bool DeleteKey(std::u16string_view key);
    bool HasKey(std::u16string_view key) const;
    /// \brief The names of the direct subkeys, in order of their folded names.
    std::vector<std::u16string> SubKeys(std::u16string_view key) const;
    /// \brief The values of a key as (name, value) pairs; the default value has an empty name.
    std::vector<std::pair<std::u16string, std::u16string>> Values(std::u16string_view key) const;

    /// \brief The file form and its reader (bounded; a malformed line is skipped).
    std::string Serialize() const;
    static Tree Parse(std::string_view text);

private:
    struct Key {
        std::u16string name;  // as first written
        std::map<std::u16string, std::pair<std::u16string, std::u16string>> values;  // folded name
    };
    std::map<std::u16string, Key> keys_;  // folded path -> key
};

/// \brief Reads the whole registry (empty when the file does not exist).
Tree Load();

/// \brief Applies `edit` under the exclusive lock and writes the result atomically.
std::error_code Update(const std::function<void(Tree&)>& edit);

/// \brief Shorthands over Load and Update.
std::optional<std::u16string> GetValue(std::u16string_view key, std::u16string_view name = {});
std::error_code SetValue(std::u16string_view key, std::u16string_view name,
                         std::u16string_view value);
std::error_code DeleteKey(std::u16string_view key);

}  // namespace platform::registry
