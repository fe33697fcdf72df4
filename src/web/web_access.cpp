/*
 * Turns header texts into access decisions, and makes and reads the token those decisions rest on.
 * A Host header goes through hostOf() to hostAllowed(), which tries the loopback names first and
 * then the caller's list. requestToken() only finds the token a request brings; the caller still
 * has to compare it with tokensEqual(). No state is kept between calls, and malformed input ends
 * in an empty or false result.
 */
#include "web/web_access.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "platform/secret.h"

namespace tarvo::web {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string result(text);
  // The inner cast matters: std::tolower is undefined for a negative char, which a byte above 0x7F
  // can be.
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool tokensEqual(std::string_view expected, std::string_view given) {
  // Every byte of the expected token is looked at whatever the given one holds.
  unsigned difference = expected.size() == given.size() ? 0u : 1u;
  // A missing byte counts as 0, and the length difference noted above still makes a shorter or
  // longer text fail.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
    difference |= static_cast<unsigned char>(expected[i]) ^ other;
  }
  // An empty expected token matches nothing, so a server without a token lets nobody in.
  return difference == 0 && !expected.empty();
}

std::optional<std::string> bearerToken(std::string_view authorization) {
  authorization = trimmed(authorization);
  constexpr std::string_view kScheme = "bearer ";
  // Trimming came first, so "Bearer " is down to 6 characters here, fewer than the 7 of the
  // scheme, and gives nothing.
  if (authorization.size() <= kScheme.size() || lower(authorization.substr(0, kScheme.size())) != kScheme) return {};
  const std::string_view token = trimmed(authorization.substr(kScheme.size()));
  if (token.empty()) return {};
  return std::string(token);
}

std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name) {
  while (!cookieHeader.empty()) {
    const std::size_t end = cookieHeader.find(';');
    const std::string_view pair = trimmed(cookieHeader.substr(0, end));
    const std::size_t equals = pair.find('=');
    // Names are compared with case, the first match wins, and only the first '=' splits, so a
    // value may hold more of them.
    if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name)
      return std::string(trimmed(pair.substr(equals + 1)));
    if (end == std::string_view::npos) break;
    cookieHeader.remove_prefix(end + 1);
  }
  return {};
}

std::string hostOf(std::string_view authority) {
  authority = trimmed(authority);
  if (authority.empty() || authority.size() > 255) return {};
  std::string_view host;
  // For "[::1]:8470" the bracket closes at 4, so the host is the 3 characters "::1" and the rest
  // ":8470".
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return {};
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    // A second colon means an IPv6 address without brackets, where host and port cannot be told
    // apart.
    if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos) return {};
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#') return {};
  }
  return lower(host);
}

// Expects the lower-case form that hostOf() returns; "LOCALHOST" would not match.
bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || (host.size() > 10 && host.substr(host.size() - 10) == ".localhost")) return true;
  if (host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // 127.a.b.c, four decimal parts.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 0;
  int digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (std::isdigit(static_cast<unsigned char>(c)) && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

bool hostAllowed(std::string_view hostHeader, const std::vector<std::string>& ownNames) {
  const std::string host = hostOf(hostHeader);
  if (host.empty()) return false;
  if (isLoopbackHost(host)) return true;
  return std::any_of(ownNames.begin(), ownNames.end(), [&](const std::string& name) { return !name.empty() && lower(name) == host; });
}

bool originAllowed(std::string_view origin, std::string_view hostHeader) {
  origin = trimmed(origin);
  if (origin.empty()) return true;
  constexpr std::string_view kScheme = "http://";
  // An origin of "null" is refused here, being shorter than the scheme.
  if (origin.size() <= kScheme.size() || lower(origin.substr(0, kScheme.size())) != kScheme) return false;
  // The port is part of the comparison: a page on another port of the same host is another origin.
  return lower(origin.substr(kScheme.size())) == lower(trimmed(hostHeader));
}

std::string requestToken(std::string_view authorization, std::string_view cookieHeader) {
  // A bearer token wins even when it is wrong; the cookie is then not tried.
  if (std::optional<std::string> token = bearerToken(authorization)) return *token;
  if (std::optional<std::string> token = cookieValue(cookieHeader, kTokenCookie)) return *token;
  return {};
}

std::string newToken() {
  std::array<std::uint8_t, 32> bytes{};
  if (!randomBytes(bytes.data(), bytes.size())) return {};
  constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t b : bytes) {
    // High half first, so 0xA7 becomes "a7" and 32 bytes make 64 digits, a length
    // tokenFromFileText() accepts.
    token += kDigits[b >> 4];
    token += kDigits[b & 15];
  }
  return token;
}

std::optional<std::string> tokenFromFileText(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (text.size() < 32 || text.size() > 256 || !std::all_of(text.begin(), text.end(), isHex)) return {};
  return std::string(text);
}

}  // namespace tarvo::web
