// Text bytes that come from outside (the feed's records, the auth server's answer), written so
// that whatever they hold they cannot end or split a line, break a CSV line's columns or drive
// a terminal.
//
// Printable ASCII (0x20 to 0x7e) is written as it is, except the comma (in a CSV field; a text
// for the terminal keeps it, kTerminalPlain) and the backslash.
// Every other byte is written as a C-style escape:
//   "\n" line feed, "\r" carriage return, "\t" tab, "\\" backslash,
//   "\xNN" any other byte: two lower-case hex digits, always two (control bytes, ',' as
//   "\x2c", DEL as "\x7f", and every byte from 0x80 up, so a non-ASCII text comes out as its
//   bytes).
// So the written form is printable ASCII without commas, and it reads back unambiguously: a
// backslash always begins an escape.
//
// Cost: one table look-up per byte that needs no escape, the case of every byte in practice.
#ifndef VORQ_TEXT_ESCAPE_H
#define VORQ_TEXT_ESCAPE_H

#include <cstddef>

namespace textesc {

// The most characters one byte is written as ("\xNN").
constexpr std::size_t kMaxPerByte = 4;

// 1 for a byte written as it is.
struct PlainTable {
  unsigned char plain[256];
  constexpr explicit PlainTable(bool commaPlain) : plain() {
    for (int c = 0x20; c < 0x7f; ++c) plain[c] = 1;
    plain[int(',')] = commaPlain ? 1 : 0;
    plain[int('\\')] = 0;
  }
};
// A CSV field's bytes, and a text's for the terminal.
inline constexpr PlainTable kPlain{false};
inline constexpr PlainTable kTerminalPlain{true};

// Writes the escape of a byte that is not plain; returns the end of what it wrote.
inline char* EscapeByte(char* out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  *out++ = '\\';
  switch (c) {
    case '\n':
      *out++ = 'n';
      break;
    case '\r':
      *out++ = 'r';
      break;
    case '\t':
      *out++ = 't';
      break;
    case '\\':
      *out++ = '\\';
      break;
    default:
      *out++ = 'x';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0xf];
      break;
  }
  return out;
}

// One byte ("%c"), any value NUL included; at most kMaxPerByte characters.
inline char* PutByte(char* out, char byte) {
  const unsigned char c = static_cast<unsigned char>(byte);
  if (kPlain.plain[c]) {
    *out++ = byte;
    return out;
  }
  return EscapeByte(out, c);
}

// A text field of `width` bytes ("%s"): up to its NUL, never past the field, which need not
// hold a NUL; at most kMaxPerByte * width characters.
inline char* PutText(char* out, const char* field, std::size_t width,
                     const PlainTable& table = kPlain) {
  for (std::size_t i = 0; i < width; ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (table.plain[c]) {
      *out++ = char(c);
    } else if (c == 0) {
      break;
    } else {
      out = EscapeByte(out, c);
    }
  }
  return out;
}

}  // namespace textesc

#endif  // VORQ_TEXT_ESCAPE_H
