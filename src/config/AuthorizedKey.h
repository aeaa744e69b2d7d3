#pragma once
// One line of an OpenSSH authorized_keys list, as the operator's AdminKeys
// hold them: "[options] type base64 [comment]". Only the split into its
// fields is done here, on any bytes; whether the blob is a key of that type is
// the SSH layer's to say.

#include <string>
#include <string_view>

struct TAuthorizedKey {
  std::string Options;  // "from=\"10.0.0.*\",no-pty", as written; empty without
  std::string Type;     // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256"...
  std::string Base64;
  std::string Comment;
};

// Longest line read; a longer one is no key (an RSA 16384 key line is about 2.8 KB).
constexpr size_t MaxAuthorizedKeyLine = 8192;

// False for a blank line, a comment ("#..."), a line without a type and a
// blob, an unclosed quote in the options, or a line longer than the limit.
bool SplitAuthorizedKey(std::string_view Line, TAuthorizedKey& Key);
