/*
 * Keeps a bounded head of found text beside its full byte count, and builds message strings from
 * it and from I/O failures. Pieces enter through append; both render methods end in withSize,
 * which compares the two to tell whether text was cut.
 */
#include "io/message_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace aor {

FoundText FoundText::of(std::string_view text) {
  FoundText found;
  found.append(text);
  return found;
}

void FoundText::append(std::string_view bytes) {
  if (head.size() < kFoundTextLimit) {
    head.append(bytes.substr(0, kFoundTextLimit - head.size()));
  }
  // Counts dropped bytes too: with 38 held, a piece of 5 adds 2 to the head and makes size 43.
  size += bytes.size();
}

void FoundText::clear() {
  head.clear();
  size = 0;
}

namespace {

std::string withSize(std::string text, const FoundText& found) {
  if (found.size > found.head.size()) {
    text += "... (" + std::to_string(found.size) + " bytes)";
  }
  return text;
}

}  // namespace

std::string FoundText::render() const {
  return withSize(quoteForMessage(head), *this);
}

std::string FoundText::renderPrintable() const {
  return withSize(head, *this);
}

std::string quoteForMessage(std::string_view bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    // Where char is signed, 0x93 would be negative and print as more than two hex digits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      text += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
      text += escape;
    }
  }
  text += '"';
  return text;
}

std::string describeIoFailure(std::string_view verb, std::string_view name,
                              std::string_view reason) {
  std::string message = "cannot ";
  message += verb;
  message += " \"";
  message += name;
  message += '"';
  if (!reason.empty()) {
    message += ": ";
    message += reason;
  }
  return message;
}

std::string describeIoFailure(std::string_view verb, std::string_view name, int error) {
  // Zero must not reach strerror, which has text for it too; the empty reason drops the colon.
  return describeIoFailure(verb, name, error != 0 ? std::strerror(error) : "");
}

}  // namespace aor
