// The XML form: <plist version="1.0"> around one value of dict/key, array, string, data (base64),
// date (ISO 8601, whole seconds), integer, real, true and false. A UID is written as CF does, a
// dictionary holding only "CF$UID" with a non-negative integer, and such a dictionary reads as a UID.
#include "PlistValue.h"

#include "internal/PlistDetail.h"

#include <charconv>
#include <climits>

namespace Platform::Plist {

namespace {

using detail::kHardMaxDepth;

constexpr std::string_view kUIDKey = "CF$UID";
constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr const char* kForbiddenCharacterError =
    "text holds a control character or noncharacter that XML 1.0 cannot carry";

// Whether valid UTF-8 text holds a character XML 1.0 forbids in any form, raw or as a reference:
// the controls other than tab, LF and CR, and U+FFFE and U+FFFF.
bool holdsForbiddenCharacter(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = uint8_t(utf8[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
        if (c == 0xEF && i + 2 < utf8.size() && uint8_t(utf8[i + 1]) == 0xBF && (uint8_t(utf8[i + 2]) & 0xFE) == 0xBE)
            return true;
    }
    return false;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

class XMLReader : public detail::TextReaderState {
public:
    using TextReaderState::TextReaderState;

    std::optional<Value> read() {
        if (inputTooLarge()) return std::nullopt;
        if (startsWith(kUTF8ByteOrderMark)) pos_ += kUTF8ByteOrderMark.size();
        if (!skipMisc()) return std::nullopt;
        Tag tag;
        const size_t start = pos_;
        if (!readTag(tag)) return std::nullopt;
        std::optional<Value> v;
        if (tag.name == "plist" && !tag.closing) {
            if (tag.selfClosing) return fail("empty plist element");
            v = parseValue(0);
            if (!v || !skipMisc()) return std::nullopt;
            Tag close;
            if (!readTag(close)) return std::nullopt;
            if (!close.closing || close.name != "plist") return fail("plist element holds more than one value");
        } else {
            pos_ = start;  // a bare value without the plist element
            v = parseValue(0);
            if (!v) return std::nullopt;
        }
        if (!skipMisc()) return std::nullopt;
        if (pos_ != t_.size()) return fail("text after the property list");
        return v;
    }

private:
    bool pendingCR_ = false;

    struct Tag {
        std::string_view name;
        bool closing = false;
        bool selfClosing = false;
    };


    // Skips to just after the terminator; false when it never comes.
    bool skipPast(std::string_view terminator) {
        const size_t at = t_.find(terminator, pos_);
        if (at == std::string_view::npos) return failed("unterminated markup");
        pos_ = at + terminator.size();
        return true;
    }

    // Whitespace, comments, processing instructions and the document type.
    bool skipMisc() {
        for (;;) {
            while (pos_ < t_.size() && isSpace(t_[pos_])) ++pos_;
            if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (startsWith("<?")) {
                if (!skipPast("?>")) return false;
            } else if (startsWith("<!DOCTYPE")) {
                // Internal subsets would declare entities this reader never expands.
                int brackets = 0;
                for (++pos_; pos_ < t_.size(); ++pos_) {
                    if (t_[pos_] == '[') ++brackets;
                    else if (t_[pos_] == ']') --brackets;
                    else if (t_[pos_] == '>' && brackets <= 0) break;
                }
                if (pos_ >= t_.size()) return failed("unterminated document type");
                ++pos_;
            } else {
                return true;
            }
        }
    }

    bool readTag(Tag& tag) {
        if (pos_ >= t_.size() || t_[pos_] != '<') return failed("expected an element");
        ++pos_;
        tag = Tag{};
        if (pos_ < t_.size() && t_[pos_] == '/') {
            tag.closing = true;
            ++pos_;
        }
        const size_t nameStart = pos_;
        while (pos_ < t_.size() && !isSpace(t_[pos_]) && t_[pos_] != '>' && t_[pos_] != '/') ++pos_;
        tag.name = t_.substr(nameStart, pos_ - nameStart);
        if (tag.name.empty()) return failed("element without a name");
        // Attributes are skipped, honouring quotes.
        char quote = 0;
        for (; pos_ < t_.size(); ++pos_) {
            const char c = t_[pos_];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (pos_ >= t_.size()) return failed("unterminated element");
        tag.selfClosing = t_[pos_ - 1] == '/' && !tag.closing;
        ++pos_;
        return true;
    }

    bool appendEntity(std::string& out) {
        const size_t end = t_.find(';', pos_);
        if (end == std::string_view::npos || end - pos_ > 12) return failed("bad entity");
        const std::string_view name = t_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        if (name == "amp") out += '&';
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            uint32_t cp = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                return failed("bad character reference");
            detail::appendUTF8(out, cp);
        } else {
            return failed("unknown entity");
        }
        return true;
    }

    // Literal line ends become LF (CR LF and a lone CR alike); a character reference &#13; stays CR.
    // Only adjacent characters of the raw text pair up, so markup between a CR and an LF separates them.
    void appendNormalised(std::string& out, std::string_view piece) {
        for (char c : piece) {
            if (c == '\n' && pendingCR_) {
                pendingCR_ = false;
                continue;
            }
            pendingCR_ = c == '\r';
            out += pendingCR_ ? '\n' : c;
        }
    }

    // The character content of an element up to its closing tag.
    std::optional<std::string> readText(std::string_view name) {
        std::string out;
        pendingCR_ = false;
        for (;;) {
            if (pos_ >= t_.size()) {
                fail("unterminated element");
                return std::nullopt;
            }
            const char c = t_[pos_];
            if (c == '&') {
                pendingCR_ = false;
                if (!appendEntity(out)) return std::nullopt;
            } else if (c != '<') {
                appendNormalised(out, t_.substr(pos_, 1));
                ++pos_;
            } else if (startsWith("<![CDATA[")) {
                const size_t end = t_.find("]]>", pos_);
                if (end == std::string_view::npos) {
                    fail("unterminated CDATA");
                    return std::nullopt;
                }
                pendingCR_ = false;
                appendNormalised(out, t_.substr(pos_ + 9, end - pos_ - 9));
                pendingCR_ = false;
                pos_ = end + 3;
            } else if (startsWith("<!--")) {
                pendingCR_ = false;
                if (!skipPast("-->")) return std::nullopt;
            } else {
                Tag close;
                if (!readTag(close)) return std::nullopt;
                if (!close.closing || close.name != name) {
                    fail("unexpected element inside <" + std::string(name) + ">");
                    return std::nullopt;
                }
                if (!detail::isValidUTF8(out)) {
                    fail("text is not valid UTF-8");
                    return std::nullopt;
                }
                if (holdsForbiddenCharacter(out)) {
                    fail(kForbiddenCharacterError);
                    return std::nullopt;
                }
                if (!budgetBytes(out.size())) return std::nullopt;
                return out;
            }
        }
    }

    std::optional<Value> parseInteger(std::string_view text) {
        text = trim(text);
        bool negative = false;
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
            negative = text[0] == '-';
            text.remove_prefix(1);
        }
        int base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        uint64_t magnitude = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
        if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return fail("bad integer");
        if (negative) {
            if (magnitude > uint64_t(INT64_MAX) + 1) return fail("integer out of 64-bit range");
            return Value(int64_t(0 - magnitude));
        }
        if (magnitude > uint64_t(INT64_MAX)) return Value(magnitude);
        return Value(int64_t(magnitude));
    }

    std::optional<Value> parseValue(size_t depth) {
        if (!admitValue(depth)) return std::nullopt;
        if (!skipMisc()) return std::nullopt;
        Tag tag;
        if (!readTag(tag)) return std::nullopt;
        if (tag.closing) return fail("unexpected closing element");
        const std::string_view name = tag.name;
        if (name == "dict" || name == "array") {
            const bool isDict = name == "dict";
            Plist::Array items;
            Plist::Dictionary dict;
            if (tag.selfClosing) return isDict ? Value(std::move(dict)) : Value(std::move(items));
            for (;;) {
                if (!skipMisc()) return std::nullopt;
                if (startsWith("</")) {
                    Tag close;
                    if (!readTag(close)) return std::nullopt;
                    if (close.name != name) return fail("mismatched closing element");
                    if (!isDict) return Value(std::move(items));
                    if (dict.size() == 1 && dict.begin()->first == kUIDKey) {
                        if (auto uid = dict.begin()->second.uint64Value(); uid && dict.begin()->second.isInteger())
                            return Value::uid(*uid);
                    }
                    return Value(std::move(dict));
                }
                if (!isDict) {
                    auto item = parseValue(depth + 1);
                    if (!item) return std::nullopt;
                    items.push_back(std::move(*item));
                    continue;
                }
                Tag keyTag;
                if (!readTag(keyTag)) return std::nullopt;
                if (keyTag.closing || keyTag.name != "key") return fail("dictionary entry without a key");
                std::optional<std::string> key = keyTag.selfClosing ? std::string() : readText("key");
                if (!key) return std::nullopt;
                auto value = parseValue(depth + 1);
                if (!value) return std::nullopt;
                dict.insert_or_assign(std::move(*key), std::move(*value));
            }
        }
        if (name == "true" || name == "false") {
            if (!tag.selfClosing) {
                auto text = readText(name);
                if (!text) return std::nullopt;
                if (!trim(*text).empty()) return fail("text inside a boolean");
            }
            return Value(name == "true");
        }
        std::optional<std::string> text = tag.selfClosing ? std::string() : std::optional<std::string>();
        if (name != "string" && name != "data" && name != "date" && name != "integer" && name != "real")
            return fail("unknown element <" + std::string(name) + ">");
        if (!text) text = readText(name);
        if (!text) return std::nullopt;
        if (name == "string") return Value(std::move(*text));
        if (name == "data") {
            auto bytes = detail::base64Decode(*text);
            if (!bytes) return fail("bad base64 data");
            return Value(std::move(*bytes));
        }
        if (name == "date") {
            auto seconds = detail::parseISODate(trim(*text));
            if (!seconds) return fail("bad date");
            return Value::date(*seconds);
        }
        if (name == "integer") return parseInteger(*text);
        auto real = detail::parseReal(trim(*text));
        if (!real) return fail("bad real");
        return Value(*real);
    }

};

// False when the text holds a character XML 1.0 forbids even as a reference.
bool appendEscaped(std::string& out, const std::string& s) {
    if (holdsForbiddenCharacter(s)) return false;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;  // a literal CR would read back as LF
        default: out += c;
        }
    }
    return true;
}


class XMLWriter {
public:
    bool write(const Value& v, size_t depth) {
        if (depth > kHardMaxDepth) return failed("nesting too deep to write");
        const std::string indent(depth, '\t');
        out += indent;
        switch (v.type()) {
        case Type::Boolean: out += *v.boolValue() ? "<true/>\n" : "<false/>\n"; break;
        case Type::Integer:
            out += "<integer>";
            out += v.isUnsignedInteger() ? std::to_string(*v.uint64Value()) : std::to_string(*v.int64Value());
            out += "</integer>\n";
            break;
        case Type::Real:
            // Written at double width so a single-width value reads back with the same value.
            out += "<real>" + detail::formatReal(*v.doubleValue(), false) + "</real>\n";
            break;
        case Type::String:
            if (!detail::isValidUTF8(*v.string())) return failed("string is not valid UTF-8");
            out += "<string>";
            if (!appendEscaped(out, *v.string())) return failed(kForbiddenCharacterError);
            out += "</string>\n";
            break;
        case Type::Data: out += "<data>" + detail::base64Encode(*v.data()) + "</data>\n"; break;
        case Type::UID:
            out += "<dict>\n" + indent + "\t<key>CF$UID</key>\n" + indent + "\t<integer>" +
                   std::to_string(*v.uidValue()) + "</integer>\n" + indent + "</dict>\n";
            break;
        case Type::Date: {
            auto iso = detail::formatISODate(*v.dateValue());
            if (!iso) return failed("date out of the writable range");
            out += "<date>" + *iso + "</date>\n";
            break;
        }
        case Type::Array:
            if (v.array()->empty()) {
                out += "<array/>\n";
                break;
            }
            out += "<array>\n";
            for (const auto& item : *v.array())
                if (!write(item, depth + 1)) return false;
            out += indent + "</array>\n";
            break;
        case Type::Dictionary:
            if (v.dictionary()->empty()) {
                out += "<dict/>\n";
                break;
            }
            out += "<dict>\n";
            for (const auto& [key, value] : *v.dictionary()) {
                if (!detail::isValidUTF8(key)) return failed("key is not valid UTF-8");
                out += indent + "\t<key>";
                if (!appendEscaped(out, key)) return failed(kForbiddenCharacterError);
                out += "</key>\n";
                if (!write(value, depth + 1)) return false;
            }
            out += indent + "</dict>\n";
            break;
        }
        return true;
    }

    bool failed(std::string text) {
        error = std::move(text);
        return false;
    }

    std::string out;
    std::string error;
};

}  // namespace

std::optional<Value> readXML(std::string_view text, std::string* error, const ReadLimits& limits) {
    XMLReader reader(text, limits);
    auto v = reader.read();
    if (!v && error) *error = reader.error();
    return v;
}

std::optional<std::string> writeXML(const Value& value, std::string* error) {
    XMLWriter writer;
    writer.out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    if (!writer.write(value, 0)) {
        if (error) *error = writer.error;
        return std::nullopt;
    }
    writer.out += "</plist>\n";
    return std::move(writer.out);
}

}  // namespace Platform::Plist
