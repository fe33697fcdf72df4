// Who may use the web page and its API, decided from the request's headers alone: the token (as a
// bearer token or the page's cookie, compared in constant time), the Host header (against DNS
// rebinding: only names that lead to this machine), and the Origin of a changing request (only the
// page's own). Plain functions, so each decision is tested and fuzzed on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::web {

// The cookie the page's login sets.
inline constexpr std::string_view kTokenCookie = "tarvo_token";

// Equal texts, in a time that depends on the expected text's length only.
bool tokensEqual(std::string_view expected, std::string_view given);

// The token of "Bearer TOKEN" (the scheme in any case); nothing for any other header.
std::optional<std::string> bearerToken(std::string_view authorization);
// The value of the named cookie in a Cookie header ("a=1; tarvo_token=...").
std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name);

// The host of a Host header or of an origin's authority, without its port, brackets or a trailing dot,
// in lower case: "Example.local:8470" -> "example.local", "[::1]:8470" -> "::1". "" for a malformed one.
std::string hostOf(std::string_view authority);
// True for "localhost" (and names under it), 127.0.0.0/8 and ::1.
bool isLoopbackHost(std::string_view host);
// Whether a Host header names this machine: a loopback name or address, or one of `ownNames` (the
// listening address, the machine's names and addresses; compared without case). A missing header is
// refused.
bool hostAllowed(std::string_view hostHeader, const std::vector<std::string>& ownNames);
// Whether a changing request may go on: no Origin header, or the page's own ("http://" + Host).
bool originAllowed(std::string_view origin, std::string_view hostHeader);

// The token a request carries: its bearer token, else its cookie; "" for none.
std::string requestToken(std::string_view authorization, std::string_view cookieHeader);

// 128 random bits and more from the system's generator, as lower-case hex; "" when it fails.
std::string newToken();
// A token file's text as a token: trimmed, 32 to 256 hex digits; nothing for anything else.
std::optional<std::string> tokenFromFileText(std::string_view text);

}  // namespace tarvo::web
