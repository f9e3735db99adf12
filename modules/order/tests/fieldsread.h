// Records as lists of fields, read alike from a stored row's record text and
// from yaz-marcdump's reading of ISO 2709 bytes, so that the generators of
// order files compare what the import stored with a reader that frames
// records by their own numbers.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "marc/recordtext.h"
#include "platform/codepage.h"

namespace qorp::testing {

struct ReadField {
    std::string tag;
    std::string indicators;
    std::string value;  // a control field's
    std::vector<std::pair<std::string, std::string>> subfields;

    bool operator==(const ReadField&) const = default;
    std::string Text() const {
        std::string t = tag + " " + indicators;
        if (subfields.empty())
            t += value;
        for (const auto& [code, v] : subfields)
            t += " $" + code + " " + v;
        return t;
    }
};
using ReadRecord = std::vector<ReadField>;

/// \brief Record text with the special-character codes turned back.
inline std::string Plain(const char* text) {
    namespace cp = platform::codepage;
    return cp::ToUtf8(recordtext::DecodeSpecial(cp::FromUtf8(text)));
}

/// \brief A row's record text as fields; the import's stamp, 960, left out.
inline ReadRecord StoredFields(const std::string& source) {
    ReadRecord out;
    pugi::xml_document doc;
    if (!doc.load_string(source.c_str(), pugi::parse_default | pugi::parse_ws_pcdata))
        return out;
    for (const pugi::xml_node f : doc.child("marc").children("field")) {
        ReadField r;
        r.tag = f.attribute("name").value();
        if (r.tag == "960")
            continue;
        if (f.attribute("indicator")) {
            r.indicators = Plain(f.attribute("indicator").value());
            for (const pugi::xml_node s : f.children("sf"))
                r.subfields.emplace_back(s.attribute("name").value(), Plain(s.text().get()));
        } else {
            r.value = Plain(f.text().get());
        }
        out.push_back(std::move(r));
    }
    return out;
}

/// \brief yaz-marcdump's reading of ISO 2709 `bytes` in its character set
/// `from` ("gbk", "utf-8", "marc8"), record by record, as UTF-8.
inline std::vector<ReadRecord> Marcdump(const std::string& bytes, const std::string& from) {
    TempDir dir;
    WriteBytes(dir.path() / "in.mrc", bytes);
    const std::filesystem::path out = dir.path() / "out.xml";
    std::vector<ReadRecord> records;
    if (RunToFile({"yaz-marcdump", "-i", "marc", "-o", "marcxml", "-f", from, "-t", "utf-8",
                   (dir.path() / "in.mrc").string()},
                  out) != 0) {
        return records;
    }
    pugi::xml_document doc;
    if (!doc.load_file(out.c_str(), pugi::parse_default | pugi::parse_ws_pcdata))
        return records;
    for (const pugi::xml_node rec : doc.child("collection").children("record")) {
        ReadRecord fields;
        for (const pugi::xml_node f : rec.children()) {
            const std::string name = f.name();
            ReadField r;
            r.tag = f.attribute("tag").value();
            if (name == "controlfield") {
                r.value = f.text().get();
            } else if (name == "datafield") {
                r.indicators =
                    std::string(f.attribute("ind1").value()) + f.attribute("ind2").value();
                for (const pugi::xml_node s : f.children("subfield"))
                    r.subfields.emplace_back(s.attribute("code").value(), s.text().get());
            } else {
                continue;
            }
            fields.push_back(std::move(r));
        }
        records.push_back(std::move(fields));
    }
    return records;
}

}  // namespace qorp::testing
