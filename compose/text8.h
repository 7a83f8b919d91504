#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zdv {

// Text from a buffer or the wire ends at its first zero byte, if it has one.
constexpr std::string_view TextBeforeZero(std::string_view bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

// The longest start of UTF-8 `text` of at most `most` bytes that cuts no character in two.
constexpr std::string_view Utf8Prefix(std::string_view text, std::size_t most) {
    if (text.size() <= most) {
        return text;
    }
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;  // text[end] continues a character that starts before it
    }
    return text.substr(0, end);
}

// The 8-bit encoding of the process locale's LC_CTYPE (e.g. "UTF-8", "ISO-8859-1").
std::string LocaleEncoding();

// Converts between UTF-16 (user interface), the 8-bit encoding (wire, buffers) and UTF-8 (the
// DOM's own text). Conversions never fail on content: a character the target lacks becomes its
// transliteration where iconv has one, else '?' (U+FFFD towards Unicode); nothing is dropped.
// Thread-safe; one instance per encoding is meant to be shared by its owner.
class Text8Codec {
  public:
    explicit Text8Codec(const std::string& encoding = LocaleEncoding());
    ~Text8Codec();
    Text8Codec(const Text8Codec&) = delete;
    Text8Codec& operator=(const Text8Codec&) = delete;

    const std::string& Encoding() const { return m_encoding; }

    std::string ToText8(std::u16string_view text) const;
    std::u16string ToUtf16(std::string_view text8) const;
    // 8-bit text to and from the UTF-8 that the DOM keeps.
    std::string ToDom(std::string_view text8) const;
    // True when the DOM's UTF-8 is this encoding itself, so no conversion is needed either way.
    bool DomIsText8() const { return m_isUtf8; }
    std::string FromDom(std::string_view utf8) const;
    // The DOM form of `text8`: a view of the input itself where the two are the same, else of
    // `scratch`, which then holds the conversion.
    std::string_view ToDomView(std::string_view text8, std::string& scratch) const;

  private:
    struct Converters;
    struct Utf16Converters;
    const Utf16Converters& Utf16() const;

    std::string m_encoding;
    bool m_isUtf8;
    bool m_asciiCompatible = false;      // ASCII bytes read as ASCII characters
    std::unique_ptr<Converters> m_conv;  // none for UTF-8
    mutable std::once_flag m_utf16Once;
    mutable std::unique_ptr<Utf16Converters> m_utf16;
};

}  // namespace zdv
