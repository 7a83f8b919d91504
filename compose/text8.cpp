#include "compose/text8.h"

#include <iconv.h>
#include <langinfo.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace zdv {
namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

std::string Utf16Replacement() {
    const char16_t unit = u'\uFFFD';
    return {reinterpret_cast<const char*>(&unit), sizeof unit};
}

bool IsUtf8Name(const std::string& name) {
    std::string upper;
    for (const char c : name) {
        if (c != '-' && c != '_') {
            upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    return upper == "UTF8";
}

// One iconv direction. iconv_t carries shift state, so each use holds the lock and resets it.
class Converter {
  public:
    Converter(const std::string& to, const std::string& from, std::string replacement,
              std::size_t inUnit)
        : m_cd(iconv_open(to.c_str(), from.c_str())),
          m_replacement(std::move(replacement)),
          m_inUnit(inUnit) {
        // iconv_open reports failure as (iconv_t)-1.
        if (m_cd == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
            throw std::invalid_argument("unsupported text encoding: " + from + " -> " + to);
        }
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::string Run(const char* data, std::size_t size) const {
        std::string out;
        if (size == 0) {
            return out;
        }
        const std::lock_guard lock(m_mutex);
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        out.resize(size * 4 + 16);
        char* in = const_cast<char*>(data);
        std::size_t inLeft = size;
        std::size_t used = 0;
        while (inLeft > 0) {
            char* outPtr = out.data() + used;
            std::size_t outLeft = out.size() - used;
            const std::size_t rc = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
            used = out.size() - outLeft;
            if (rc != static_cast<std::size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // Invalid or unconvertible input (EILSEQ) or a truncated sequence at the end
            // (EINVAL): stand in one replacement for one input unit and go on.
            out.resize(std::max(out.size(), used + m_replacement.size() + 16));
            std::memcpy(out.data() + used, m_replacement.data(), m_replacement.size());
            used += m_replacement.size();
            const std::size_t skip = std::min(m_inUnit, inLeft);
            in += skip;
            inLeft -= skip;
        }
        // Flush any pending shift sequence.
        for (;;) {
            char* outPtr = out.data() + used;
            std::size_t outLeft = out.size() - used;
            if (iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1) ||
                errno != E2BIG) {
                used = out.size() - outLeft;
                break;
            }
            out.resize(out.size() * 2);
        }
        out.resize(used);
        return out;
    }

  private:
    iconv_t m_cd;
    std::string m_replacement;
    std::size_t m_inUnit;
    mutable std::mutex m_mutex;
};

// Narrows text that is all ASCII in one pass; false (and `out` unspecified) otherwise. Plain
// pointers that cannot alias let the compiler vectorise the loop.
bool NarrowAscii(std::u16string_view text, std::string& out) {
    out.resize(text.size());
    const char16_t* __restrict src = text.data();
    char* __restrict dst = out.data();
    unsigned seen = 0;
    for (std::size_t i = 0, n = text.size(); i < n; ++i) {
        seen |= src[i];
        dst[i] = static_cast<char>(src[i]);
    }
    return seen < 0x80;
}

bool IsAscii(std::string_view text) {
    unsigned char seen = 0;
    for (const char c : text) {
        seen |= static_cast<unsigned char>(c);
    }
    return seen < 0x80;
}

}  // namespace

std::string LocaleEncoding() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && *codeset != '\0' ? codeset : "ANSI_X3.4-1968";
}

// The DOM's two directions, which every program uses.
struct Text8Codec::Converters {
    explicit Converters(const std::string& enc)
        : toDom("UTF-8", enc, std::string(kUtf8Replacement), 1),
          fromDom(enc + "//TRANSLIT", "UTF-8", "?", 1) {}
    Converter toDom;
    Converter fromDom;
};

// UTF-16's two, which only the window's text needs: opened on first use, so that the programs
// without a window never load them.
struct Text8Codec::Utf16Converters {
    explicit Utf16Converters(const std::string& enc)
        : toText8(enc + "//TRANSLIT", kUtf16, "?", 2), toUtf16(kUtf16, enc, Utf16Replacement(), 1) {
        std::u16string ascii;
        for (char16_t c = 1; c < 0x80; ++c) {
            ascii += c;
        }
        const std::string bytes = toText8.Run(reinterpret_cast<const char*>(ascii.data()),
                                              ascii.size() * sizeof(char16_t));
        asciiKept = bytes == std::string(ascii.begin(), ascii.end());
    }
    Converter toText8;
    Converter toUtf16;
    bool asciiKept = false;  // ASCII characters become the same bytes
};

Text8Codec::Text8Codec(const std::string& encoding)
    : m_encoding(encoding), m_isUtf8(IsUtf8Name(encoding)) {
    // UTF-8 is the DOM's own: its two directions need no iconv, and a program that never meets
    // another encoding never opens one.
    if (m_isUtf8) {
        m_asciiCompatible = true;
        return;
    }
    m_conv = std::make_unique<Converters>(encoding);
    // Most text is plain ASCII; where the encoding reads ASCII bytes as themselves, that needs
    // no iconv.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) {
        ascii += static_cast<char>(c);
    }
    m_asciiCompatible = m_conv->toDom.Run(ascii.data(), ascii.size()) == ascii;
}

Text8Codec::~Text8Codec() = default;

const Text8Codec::Utf16Converters& Text8Codec::Utf16() const {
    std::call_once(m_utf16Once,
                   [this] { m_utf16 = std::make_unique<Utf16Converters>(m_encoding); });
    return *m_utf16;
}

std::string Text8Codec::ToText8(std::u16string_view text) const {
    const Utf16Converters& utf16 = Utf16();
    std::string ascii;
    if (utf16.asciiKept && NarrowAscii(text, ascii)) {
        return ascii;
    }
    return utf16.toText8.Run(reinterpret_cast<const char*>(text.data()),
                             text.size() * sizeof(char16_t));
}

std::u16string Text8Codec::ToUtf16(std::string_view text8) const {
    if (m_asciiCompatible && IsAscii(text8)) {
        return {text8.begin(), text8.end()};
    }
    const std::string bytes = Utf16().toUtf16.Run(text8.data(), text8.size());
    std::u16string out(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(char16_t));
    return out;
}

std::string Text8Codec::ToDom(std::string_view text8) const {
    if (m_isUtf8 || (m_asciiCompatible && IsAscii(text8))) {
        return std::string(text8);
    }
    return m_conv->toDom.Run(text8.data(), text8.size());
}

std::string_view Text8Codec::ToDomView(std::string_view text8, std::string& scratch) const {
    if (m_isUtf8 || (m_asciiCompatible && IsAscii(text8))) {
        return text8;
    }
    scratch = m_conv->toDom.Run(text8.data(), text8.size());
    return scratch;
}

std::string Text8Codec::FromDom(std::string_view utf8) const {
    if (m_isUtf8 || (m_asciiCompatible && IsAscii(utf8))) {
        return std::string(utf8);
    }
    return m_conv->fromDom.Run(utf8.data(), utf8.size());
}

}  // namespace zdv
