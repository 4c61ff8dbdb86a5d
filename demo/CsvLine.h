// One CSV line of the printers, built in a fixed buffer and handed to its file whole.
//
// Each number field writes exactly what the printf conversion named beside it would ("%u",
// "%ld", "%.5f", ...): integers are formatted here, since the printers turn out millions of
// them a second; the few scaled and floating fields go through snprintf. The byte ("%c") and
// text ("%s") fields are written as TextEscape.h says: as they are when they hold printable
// ASCII other than ',' and '\', otherwise escaped, so that a record is one line of the
// same columns whatever bytes it carries.
//
// Line layout: "<stamp>," then every field followed by ',' ; End() turns the last ',' into the
// line feed, so a line never ends with a comma, and it is the line's only line feed.
//
// Capacity: the longest line is a SZSE best-orders record (11 fields and up to 255 entries of
// at most 21 characters, under 5.6 KB); a record's texts add at most four times their widths (177
// bytes of text in the bond block and bid orders: at most 708 characters); the two "%f" fields
// of the static information at most 320 bytes each. kCapacity leaves room for all of that; the
// floating fields never write past it in any case.
#ifndef VORQ_DEMO_CSV_LINE_H
#define VORQ_DEMO_CSV_LINE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "OutputFile.h"
#include "TextEscape.h"

class CsvLine {
 public:
  static constexpr std::size_t kCapacity = 8192;

  // Starts a line with the receive stamp in nanoseconds since the epoch ("%ld,").
  void Begin(const timespec& stamp) {
    m_end = m_buf;
    I64(int64_t(stamp.tv_sec) * 1000000000 + int64_t(stamp.tv_nsec));
  }

  // "%u" of an unsigned value of up to 32 bits, "%lu" of a 64-bit one.
  void U64(uint64_t v) {
    char tmp[20];
    char* p = tmp + sizeof(tmp);
    do {
      *--p = char('0' + v % 10);
      v /= 10;
    } while (v != 0);
    std::size_t n = std::size_t(tmp + sizeof(tmp) - p);
    std::memcpy(m_end, p, n);
    m_end += n;
    *m_end++ = ',';
  }
  void U32(uint32_t v) { U64(v); }

  // "%d" of a signed 32-bit value, "%ld" of a signed 64-bit one.
  void I64(int64_t v) {
    if (v < 0) {
      *m_end++ = '-';
      U64(0 - uint64_t(v));
    } else {
      U64(uint64_t(v));
    }
  }
  void I32(int32_t v) { I64(v); }

  // "%c": one byte, escaped unless it is plain (a NUL too, as "\x00").
  void Char(char c) {
    m_end = textesc::PutByte(m_end, c);
    *m_end++ = ',';
  }

  // "%s" of a text field of `width` bytes: up to its NUL, never past the field; escaped
  // bytes as TextEscape.h says.
  void Text(const char* field, std::size_t width) {
    m_end = textesc::PutText(m_end, field, width);
    *m_end++ = ',';
  }
  template <std::size_t N>
  void Text(const char (&field)[N]) {
    Text(field, N);
  }

  // "%.5f" of an unsigned value times 0.00001, "%.2f" of one times 0.01, "%f" of a double.
  void Scaled5(uint64_t v) { Printf("%.5f", double(v) * 0.00001); }
  void Scaled2(uint64_t v) { Printf("%.2f", double(v) * 0.01); }
  void Double(double v) { Printf("%f", v); }

  // Starts a line with the stamp and the record header: m_msgType %u, m_headSeq %u,
  // m_marketType %u, m_securityId %s (at most `codeWidth` characters of it).
  template <class R>
  void Head(const R* r, const timespec& stamp, std::size_t codeWidth = sizeof(R::m_securityId)) {
    Begin(stamp);
    U32(r->m_msgType);
    U32(r->m_headSeq);
    U32(r->m_marketType);
    Text(r->m_securityId, codeWidth);
  }

  // Ends the line and hands it to `f`.
  void End(OutputFile& f) {
    m_end[-1] = '\n';
    f.PutLine(m_buf, std::size_t(m_end - m_buf));
  }

  // The line built so far (for tests and benchmarks).
  const char* data() const { return m_buf; }
  std::size_t size() const { return std::size_t(m_end - m_buf); }

 private:
  void Printf(const char* fmt, double v) {
    std::size_t room = kCapacity - std::size_t(m_end - m_buf) - 1;
    int n = snprintf(m_end, room, fmt, v);
    if (n < 0) n = 0;
    if (std::size_t(n) >= room) n = int(room - 1);
    m_end += n;
    *m_end++ = ',';
  }

  char m_buf[kCapacity];
  char* m_end = m_buf;
};

#endif  // VORQ_DEMO_CSV_LINE_H
