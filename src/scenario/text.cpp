// text -- see Printable in gdop/scenario.hpp.
#include <string>

#include "gdop/scenario.hpp"

namespace gdop {

// Copies a string in one pass, keeping tab, newline, printable ASCII and valid UTF-8, and putting
// U+FFFD in place of each other control or malformed byte, carriage return included.
std::string Printable(const std::string& s) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string o;
    o.reserve(s.size());
    for (std::size_t k = 0; k < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
                o += kReplacement;
            else
                o += static_cast<char>(c);
            ++k;
            continue;
        }
        // A well-formed multi-byte sequence (no overlong forms, no
        // surrogates, at most U+10FFFF) is kept; anything else replaced.
        const int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // The length test comes first, so the loop below cannot read past the end of a sequence
        // cut short.
        bool ok = n > 0 && c <= 0xF4 && k + static_cast<std::size_t>(n) <= s.size();
        for (int t = 1; ok && t < n; ++t)
            ok = (static_cast<unsigned char>(s[k + static_cast<std::size_t>(t)]) & 0xC0) == 0x80;
        if (ok && n >= 3) {
            const unsigned char d = static_cast<unsigned char>(s[k + 1]);
            // The second byte settles the range: ED A0 80 would be the surrogate U+D800, E0 9F BF
            // the overlong U+07FF.
            if (c == 0xE0 && d < 0xA0) ok = false;
            if (c == 0xED && d >= 0xA0) ok = false;
            if (c == 0xF0 && d < 0x90) ok = false;
            if (c == 0xF4 && d >= 0x90) ok = false;
        }
        if (ok) {
            o.append(s, k, static_cast<std::size_t>(n));
            k += static_cast<std::size_t>(n);
        } else {
            o += kReplacement;
            // Skip only the lead byte, so E2 82 41 gives two replacements and still keeps the A.
            ++k;
        }
    }
    return o;
}

}  // namespace gdop
