#pragma once
// Translation of Serbian program texts into the interface language at the points where texts
// leave the system (Telegram, report images, setting descriptions). Only "en" is ever translated,
// from web/i18n.json of the application folder (else of the working folder), read once on the
// first translation. Thread-safe; set_lang runs once at worker start, before other threads.
#include <string>

#include "core/value.h"

namespace brontix {

// Sets the interface language: the first two characters of the lower-cased value when they are
// "sr" or "en", else "sr". Null, false or the empty text give "sr"; other non-text values are
// taken by their text form.
void set_lang(const Value& lang);

// "sr" or "en".
std::string lang();

// "English" for "en", otherwise "Serbian, Latin script".
std::string ai_language();

// The translation of a program text into the interface language; the text itself when the
// language is "sr", when nothing translates it, or when anything fails. Never throws.
std::string tr(const std::string& text);
// The same for a dynamic value: a text is translated, any other value comes back unchanged.
Value tr(const Value& value);
// Disambiguates literals.
inline std::string tr(const char* text) { return tr(std::string(text)); }

// Forgets the loaded translation table so that the next translation reads the file again
// (for tests; the worker reads the file once).
void reset_translations();

}  // namespace brontix
