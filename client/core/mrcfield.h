// Reads one subfield, or one whole field, out of a record held as record text
// by plain text search, without building an element tree. This is how the
// record grid fills its columns and how the duplicate check and the upload get
// ISBN, title and price.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

/// A parsed field specification: "200$a" or "200a" name subfield a of field
/// 200; any other length names a whole field by the text itself ("001").
struct TMarcField {
    std::u16string Field;     // the three-character tag, or the whole specification
    std::u16string SubField;  // the one-character code; empty for a whole field
};

TMarcField ParseFieldSpec(std::u16string_view spec);

/// Where the system finds what it reads by name in a CNMARC record.
struct CnmarcPaths {
    static constexpr std::u16string_view Isbn = u"010$a";
    static constexpr std::u16string_view Price = u"010$d";
    static constexpr std::u16string_view Title = u"200$a";
    static constexpr std::u16string_view Status = u"960$v";  // the order import stamps it
};

/// \brief The value at `spec` in the record; empty when absent.
std::u16string GetMarcValue(std::u16string_view record, std::u16string_view spec);

/// \brief Looks up the first field with `tag` and, when `code` is not empty,
/// its first subfield with `code`. A subfield value comes back with the
/// special characters restored; a whole field's content comes back as stored.
/// Returns false (and an empty value) when the field or subfield is absent.
bool GetFieldValue(std::u16string_view record, std::u16string_view tag, std::u16string_view code,
                   std::u16string& value);

/// Reads the values at several specifications out of one record at a time,
/// each exactly as GetMarcValue reads it, finding all the fields in one walk
/// over the record instead of one search per specification.
class TMarcReader {
public:
    explicit TMarcReader(std::span<const std::u16string> specs);

    /// \brief values[k] := GetMarcValue(record, specs[k]).
    void Read(std::u16string_view record, std::vector<std::u16string>& values);

private:
    struct Spec {
        std::u16string tag;
        std::u16string code;
        int field = -1;  // index into tags_; -1: searched on its own
    };
    std::vector<Spec> specs_;
    std::vector<std::u16string> tags_;  // distinct tags, found in the walk
    std::vector<size_t> found_;         // per tag: where its field starts, or npos
};

/// \brief The value with its special-character codes restored.
std::u16string DecodeSpecialChars(std::u16string_view value);

/// \brief Same as `PosEx` and `ReplaceAll` of the general routines.
int MrcPosEx(std::u16string_view sub, std::u16string_view text, int from);
std::u16string MrcReplaceAll(std::u16string_view text, std::u16string_view pattern,
                             std::u16string_view replacement);

}  // namespace core
