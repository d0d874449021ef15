// The old-style text form: "quoted" or plain strings, ( arrays ), { key = value; } dictionaries
// and <hex> data. It has no numbers, Booleans or dates; those stay strings.
#include "PlistValue.h"

#include "internal/PlistDetail.h"

namespace Platform::Plist {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class OldStyleReader : public detail::TextReaderState {
public:
    using TextReaderState::TextReaderState;

    std::optional<Value> read() {
        if (inputTooLarge()) return std::nullopt;
        auto v = parseValue(0);
        if (!v) return std::nullopt;
        if (!skip()) return std::nullopt;
        if (pos_ != t_.size()) return fail("text after the value");
        return v;
    }

private:

    bool skip() {
        for (;;) {
            while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
            if (t_.substr(pos_, 2) == "//") {
                const size_t end = t_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? t_.size() : end + 1;
            } else if (t_.substr(pos_, 2) == "/*") {
                const size_t end = t_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    fail("unterminated comment");
                    return false;
                }
                pos_ = end + 2;
            } else {
                return true;
            }
        }
    }

    bool expect(char c) {
        if (!skip()) return false;
        if (pos_ >= t_.size() || t_[pos_] != c) {
            fail(std::string("expected '") + c + "'");
            return false;
        }
        ++pos_;
        return true;
    }

    std::optional<std::string> parseString() {
        if (pos_ < t_.size() && t_[pos_] == '"') return parseQuoted();
        const size_t start = pos_;
        while (pos_ < t_.size() && detail::isPlainStringChar(t_[pos_])) ++pos_;
        if (pos_ == start) {
            fail("expected a value");
            return std::nullopt;
        }
        return std::string(t_.substr(start, pos_ - start));
    }

    std::optional<std::string> parseQuoted() {
        std::string out;
        for (++pos_; pos_ < t_.size(); ++pos_) {
            char c = t_[pos_];
            if (c == '"') {
                ++pos_;
                if (!detail::isValidUTF8(out)) {
                    fail("string is not valid UTF-8");
                    return std::nullopt;
                }
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++pos_ >= t_.size()) break;
            c = t_[pos_];
            switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'U':
            case 'u': {
                uint32_t cp = 0;
                int n = 0;
                for (; n < 4 && pos_ + 1 < t_.size() && hexDigit(t_[pos_ + 1]) >= 0; ++n) cp = cp * 16 + uint32_t(hexDigit(t_[++pos_]));
                if (n == 0) {
                    fail("bad \\U escape");
                    return std::nullopt;
                }
                detail::appendUTF8(out, cp);
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    unsigned v = unsigned(c - '0');
                    for (int n = 1; n < 3 && pos_ + 1 < t_.size() && t_[pos_ + 1] >= '0' && t_[pos_ + 1] <= '7'; ++n)
                        v = v * 8 + unsigned(t_[++pos_] - '0');
                    out += char(v & 0xFF);
                } else {
                    out += c;
                }
            }
        }
        fail("unterminated string");
        return std::nullopt;
    }

    std::optional<Value> parseValue(size_t depth) {
        if (!admitValue(depth)) return std::nullopt;
        if (!skip()) return std::nullopt;
        if (pos_ >= t_.size()) return fail("expected a value");
        const char c = t_[pos_];
        if (c == '{') {
            ++pos_;
            Plist::Dictionary dict;
            for (;;) {
                if (!skip()) return std::nullopt;
                if (pos_ < t_.size() && t_[pos_] == '}') {
                    ++pos_;
                    return Value(std::move(dict));
                }
                auto key = parseString();
                if (!key || !budgetBytes(key->size())) return std::nullopt;
                if (!expect('=')) return std::nullopt;
                auto value = parseValue(depth + 1);
                if (!value || !expect(';')) return std::nullopt;
                dict.insert_or_assign(std::move(*key), std::move(*value));
            }
        }
        if (c == '(') {
            ++pos_;
            Plist::Array items;
            for (;;) {
                if (!skip()) return std::nullopt;
                if (pos_ < t_.size() && t_[pos_] == ')') {
                    ++pos_;
                    return Value(std::move(items));
                }
                auto item = parseValue(depth + 1);
                if (!item || !skip()) return std::nullopt;
                items.push_back(std::move(*item));
                if (pos_ < t_.size() && t_[pos_] == ',') ++pos_;
                else if (pos_ >= t_.size() || t_[pos_] != ')') return fail("expected ',' or ')'");
            }
        }
        if (c == '<') {
            ++pos_;
            Plist::Data bytes;
            int high = -1;
            for (; pos_ < t_.size() && t_[pos_] != '>'; ++pos_) {
                const char h = t_[pos_];
                if (h == ' ' || h == '\t' || h == '\n' || h == '\r') continue;
                const int d = hexDigit(h);
                if (d < 0) return fail("bad hex data");
                if (high < 0) {
                    high = d;
                } else {
                    bytes.push_back(uint8_t(high << 4 | d));
                    high = -1;
                }
            }
            if (pos_ >= t_.size() || high >= 0) return fail("bad hex data");
            ++pos_;
            if (!budgetBytes(bytes.size())) return std::nullopt;
            return Value(std::move(bytes));
        }
        auto s = parseString();
        if (!s || !budgetBytes(s->size())) return std::nullopt;
        return Value(std::move(*s));
    }

};

}  // namespace

std::optional<Value> readOldStyle(std::string_view text, std::string* error, const ReadLimits& limits) {
    OldStyleReader reader(text, limits);
    auto v = reader.read();
    if (!v && error) *error = reader.error();
    return v;
}

}  // namespace Platform::Plist
