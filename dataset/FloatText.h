// Float text of the data sets and their files: general format with up to 15 significant digits and
// the user's locale decimal separator, scientific only for very large or very small magnitudes.
#pragma once

#include <string>

std::string FloatToText(double value);
// Strict parse with the locale decimal separator, or ".", which files written elsewhere carry: the
// whole text must be one finite number.
bool TextToFloat(const std::string& text, double& value);
char LocaleDecimalSeparator();
