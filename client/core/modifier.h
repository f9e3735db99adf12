// The record model: turns the values of one table row into one record text
// and one record text back into row values by way of the record template
// (Bin/cnmarc.xml), and carries the state of a record store: file, table,
// login, columns, a record cursor, filter conditions, table names and a
// last-error state. On its own it keeps records only in memory; the order
// database store and the order module's MARC-file source derive from it.
//
// The record model never shows anything: failures are Boolean results, empty
// results and the last-error state (HasError, ErrorText).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "client/core/parse.h"

namespace core {

/// One column's place in the template.
struct TIndex {
    std::u16string Column;  // the column name as written in the template
    std::u16string Path;    // the path of the first template leaf naming it

    bool operator==(const TIndex&) const = default;
};

/// One filter condition.
struct TCondition {
    std::u16string Connector;  // "" for the first, "and" or "or" for the others
    std::u16string FieldName;  // the column compared
    std::u16string Operator;   // = <> < > <= >= or "like"
    std::u16string Value;      // the value compared with
    std::u16string DataType;   // "ftInteger" compares as a whole number, else as text
    std::u16string MatchMode;  // with "like": "前方一致" is a prefix match, else "contains"

    bool operator==(const TCondition&) const = default;
};

inline constexpr char16_t kFieldSeparator = 0x1F;   // between names, values and condition fields
inline constexpr char16_t kRecordSeparator = 0x1E;  // between conditions and loaded records
inline constexpr std::u16string_view kPrefixMatch = u"前方一致";

class TModifier {
public:
    TModifier();
    virtual ~TModifier();
    TModifier(const TModifier&) = delete;
    TModifier& operator=(const TModifier&) = delete;

    // --- store settings ---
    virtual void SetReserved1(std::u16string_view text);
    virtual void SetReserved2(std::u16string_view text);
    /// \brief FileName := name with the default extension added unless present.
    virtual void SetFileName(std::u16string_view name);
    virtual void SetTemplateDatabase(std::u16string_view name);
    virtual void SetTableName(std::u16string_view name);
    /// \brief Appends the conditions of a filter text (six fields each, U+001F
    /// after each field, U+001E after each condition); others are ignored.
    virtual void SetFilter(std::u16string_view filter);
    /// \brief The conditions in the written filter-text form.
    virtual std::u16string GetFilterText();
    virtual void SetLogin(std::u16string_view user, std::u16string_view password);
    /// \brief Does nothing, here and in the store.
    virtual void ChangePassword(std::u16string_view oldPassword, std::u16string_view newPassword);

    // --- cursor, tables, columns, records (in the order of the model's slots) ---
    virtual void Open();
    virtual void PrepareAppend();
    virtual void Deactivate();
    virtual void SelectTable(int index);
    virtual void LoadTableNames();
    virtual void AddTableName(std::u16string_view name);
    virtual bool GetTableNames(std::vector<std::u16string>& list) const;
    virtual std::u16string GetTableNamesText() const;
    virtual void DropTable();
    virtual void LoadColumns();
    /// \brief Columns and indexes from the template: every name of every
    /// non-empty template leaf, in order of first mention, each once.
    virtual void BuildColumnsFromTemplate();
    virtual void AddColumn(std::u16string_view name);
    virtual void AddTypedColumn(std::u16string_view name, std::u16string_view typeName);
    virtual void DeleteColumn(int index);
    virtual std::u16string GetColumnName(int index) const;
    virtual int IndexOfColumn(std::u16string_view name) const;
    virtual bool GetColumns(std::vector<std::u16string>& list) const;
    virtual std::u16string GetColumnsText() const;
    virtual std::u16string GetValue(std::u16string_view column) const;
    virtual std::u16string GetRecord(int index);
    virtual std::u16string GetCurrentRecord();
    /// \brief Selects record i and builds the current values into a record
    /// with the plain default label.
    virtual std::u16string GetRecordXml(int index);
    /// \brief One record text (ending in CR LF) from a value list text (one
    /// value per line, in column order); empty without a template.
    virtual std::u16string ValuesToXml(std::u16string_view values);
    /// \brief The values of one record text, one per template column, each
    /// followed by U+001F, special characters restored.
    virtual std::u16string XmlToValues(std::u16string_view record);
    virtual bool AppendRecord(std::u16string_view record);
    virtual void LoadRecords(std::u16string_view text);
    virtual std::u16string GetAllRecordsXml();
    virtual std::u16string GetRecordsText() const;
    virtual int FillRecordsFromCurrent();
    virtual bool SetFileNameAsIs(std::u16string_view name);
    virtual void First();
    virtual void Next();
    virtual void Close();
    virtual void ClearRecords();
    virtual void ClearError();
    virtual std::u16string GetInfoText(int unused) const;
    /// \brief Sets one field of record `index` (-1: the current one).
    virtual bool SetFieldValue(int index, std::u16string_view field, std::u16string_view value);
    /// \brief Deletes record `index` (-1: the current one).
    virtual bool DeleteRecord(int index);

    // --- template and columns ---
    /// \brief Reads the template: UTF-16LE after FF FE, else 8-bit GBK text. A
    /// missing or unreadable file leaves the template as it was.
    void LoadTemplate(const std::filesystem::path& file);
    void SetColumnsText(std::u16string_view text);
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    void AddIndex(std::u16string_view column, std::u16string_view path);
    TIndex GetIndex(int index) const;
    int IndexCount() const { return static_cast<int>(indexes_.size()); }
    void ClearIndexes();

    // --- cursor ---
    int RecordCount() const { return recCount_; }
    void SelectRecord(int index);
    bool Eof() const { return eof_; }
    int RecNo() const { return recNo_; }
    bool IsActive() const { return active_; }

    // --- filters ---
    int ConditionCount() const { return static_cast<int>(conditions_.size()); }
    TCondition GetCondition(int index) const;
    void ClearConditions();

    // --- error state ---
    void SetError(std::u16string_view text);
    bool HasError() const { return hasError_; }
    const std::u16string& ErrorText() const { return errorText_; }

    // --- settings read back ---
    const std::u16string& FileName() const { return fileName_; }
    /// \brief FileName as a file-system path.
    std::filesystem::path FilePath() const;
    const std::u16string& TableName() const { return tableName_; }
    const std::u16string& UserName() const { return userName_; }
    const std::u16string& TemplateDatabase() const { return templateDatabase_; }
    const std::u16string& ColumnTypes() const { return columnTypes_; }
    const std::u16string& DefaultExt() const { return defaultExt_; }
    bool KeepSource() const { return keepSource_; }
    void SetKeepSource(bool keep) { keepSource_ = keep; }
    const TParse& TemplateParse() const { return templateParse_; }
    const std::vector<std::u16string>& Values() const { return values_; }

    // --- text routines (no state) ---
    /// \brief CR and LF become blanks, then the six special characters their codes.
    static std::u16string EscapeValue(std::u16string_view value);
    static std::u16string UnescapeValue(std::u16string_view value);
    static std::u16string ReplaceAll(std::u16string_view text, std::u16string_view pattern,
                                     std::u16string_view replacement);
    static int PosFrom(std::u16string_view sub, std::u16string_view text, int from);
    /// \brief The name unchanged when `ext` is empty or the name already ends
    /// in "." + ext (letter case ignored); else name + "." + lower-cased ext.
    static std::u16string AddDefaultExtension(std::u16string_view name, std::u16string_view ext);
    static std::error_code CopyOneFile(const std::filesystem::path& source,
                                       const std::filesystem::path& destination);
    /// \brief The number in a free text (never throws; no digit gives 0).
    static double ParseNumber(std::u16string_view text);

    /// \brief The default labels: coded blanks for records read out of a
    /// store, plain blanks for `GetRecordXml`.
    static constexpr std::u16string_view kDefaultLabel =
        u"00000nam0\x11"
        u"2200000\x11\x11\x11"
        u"450\x11";
    static constexpr std::u16string_view kPlainDefaultLabel = u"00000nam0 2200000   4500";

    /// \brief XmlToValues over a tree of the caller's: the values at the
    /// indexes' paths of `record`, read into `work`.
    static std::u16string ValuesAtPaths(TParse& work, const std::vector<TIndex>& indexes,
                                        std::u16string_view record);

protected:
    /// \brief One record from row values (in column order) and the label
    /// inserted when the template has no header of its own.
    std::u16string BuildRecord(std::span<const std::u16string> vals, std::u16string_view label);
    /// \brief Per column: whether BuildRecord reads its value at all (a
    /// caller may leave the others empty).
    const std::vector<bool>& ColumnsRead();

    std::u16string reserved1_;
    std::u16string reserved2_;
    std::u16string fileName_;
    std::u16string tableName_;
    std::u16string userName_;
    std::u16string password_;  // accepted and kept; no store file carries a password
    std::vector<std::u16string> values_;
    std::vector<std::u16string> records_;
    std::u16string recordsSeparator_ = u"\r\n";
    std::vector<std::u16string> columns_;  // every change goes with ++columnsGeneration_
    uint64_t columnsGeneration_ = 0;
    std::vector<TIndex> indexes_;
    std::vector<TCondition> conditions_;
    bool hasError_ = false;
    std::u16string errorText_;
    bool keepSource_ = false;
    bool active_ = false;
    int recNo_ = -1;
    bool eof_ = false;
    int recCount_ = 0;
    std::vector<std::u16string> tableNames_;
    TParse workParse_;
    TParse templateParse_;
    std::u16string defaultExt_;
    std::u16string columnTypes_;
    std::u16string templateDatabase_;

private:
    // The template and the columns turned into a writer once, so that a
    // record is written straight from the values without a copy of the tree.
    struct RecordWriter;
    const RecordWriter& Writer();
    std::u16string BuildRecordInTree(std::span<const std::u16string> vals,
                                     std::u16string_view label);

    std::unique_ptr<RecordWriter> writer_;
    uint64_t templateGeneration_ = 0;
};

}  // namespace core
