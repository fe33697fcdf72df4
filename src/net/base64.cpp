/*
 * Converts bytes to base64 text and back. The encoder packs three bytes into 24 bits and uses each
 * 6-bit slice as an index into the alphabet; the decoder maps characters back through sextet() and
 * rebuilds three bytes from every four. Neither direction reports an error.
 */
#include "net/base64.h"

#include <cstdint>

namespace tarvo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The step through uint8_t matters where char is signed: a byte such as 0xFF would otherwise
    // sign-extend and overwrite its neighbours' bits.
    std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                      std::uint32_t(std::uint8_t(bytes[i + 2]));
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes can remain. The single byte 0x4D gives indexes 19 and 16, so "TQ==".
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64Decode(std::string_view text) {
  // Filling with "=" and stopping at the first "=" come to the same bytes, so the fill need not be
  // written out: a partial group of n sextets (n >= 2) gives n - 1 bytes.
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = sextet(c);
    if (v < 0) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // Left-aligns the partial group: "TQ" leaves 0x4D0, shifted by 12 to 0x4D0000, whose top byte is
  // 0x4D. A lone sextet holds too few bits for a byte and yields nothing.
  if (count >= 2) {
    bits <<= 6 * (4 - count);
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (count == 3) out += static_cast<char>((bits >> 8) & 0xFF);
  }
  return out;
}

}  // namespace tarvo
