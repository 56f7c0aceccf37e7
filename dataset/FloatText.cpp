/*
 * Converts doubles to and from text using the decimal separator of the user's Windows locale.
 * Formatting rounds to 15 significant digits, then lays them out in plain or exponent notation.
 * Parsing takes that separator or a point, and refuses the NAN and INF texts that formatting can
 * produce.
 */
#include "dataset/FloatText.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

char LocaleDecimalSeparator()
{
    char buf[8] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof buf) > 0 && buf[0])
        return buf[0];
    return '.';
}

std::string FloatToText(double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Negative zero also compares equal, so it loses its sign here.
    if (value == 0)
        return "0";
    // 15 significant digits, rounded once; the layout is chosen from the rounded exponent.
    char sci[40];
    std::snprintf(sci, sizeof sci, "%.14e", value);
    std::string s = sci;
    bool negative = s[0] == '-';
    if (negative)
        s.erase(0, 1);
    size_t e = s.find('e');
    int exponent = std::atoi(s.c_str() + e + 1);
    // Skips the separator at index 1: 1234.5 prints as 1.23450000000000e+03 and trims to digits
    // 12345 with exponent 3.
    std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const char sep = LocaleDecimalSeparator();
    std::string out = negative ? "-" : "";
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) {
            out += sep;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
        return out;
    }
    // For 0.00012 the exponent is -4, so three zeros precede the digits 12.
    if (exponent < 0) {
        out += '0';
        out += sep;
        out += std::string(-exponent - 1, '0');
        out += digits;
        return out;
    }
    size_t intDigits = exponent + 1;
    // 1500 leaves digits 15 and needs four integer places, so two zeros are padded back.
    if (digits.size() <= intDigits) {
        out += digits + std::string(intDigits - digits.size(), '0');
        return out;
    }
    out += digits.substr(0, intDigits);
    out += sep;
    out += digits.substr(intDigits);
    return out;
}

bool TextToFloat(const std::string& text, double& value)
{
    const char sep = LocaleDecimalSeparator();
    std::string t;
    size_t b = text.find_first_not_of(' ');
    size_t e = text.find_last_not_of(' ');
    if (b == std::string::npos)
        return false;
    for (size_t i = b; i <= e; ++i) {
        char c = text[i];
        if (c == sep || c == '.')
            t += '.';
        else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E')
            t += c;
        else
            return false; // other separators, hexadecimal or "inf"/"nan" texts are no float text here
    }
    char* end = nullptr;
    // Overwrites value even when the check below fails, as for 1.2.3, where parsing stops at the
    // second point; the earlier false returns leave it untouched.
    value = std::strtod(t.c_str(), &end);
    // A magnitude beyond the 64-bit float range has no number to stand for it.
    return end && *end == 0 && end != t.c_str() && std::isfinite(value);
}
