#pragma once

namespace zefora {

// The value (0 to 63) of a digit of the standard base64 alphabet; -1 for every
// other byte, '=' included. The one reading of a digit, for the lenient
// signature field and the strict minisign texts alike.
constexpr int base64_digit_value(unsigned char byte) {
  if (byte >= 'A' && byte <= 'Z')
    return byte - 'A';
  if (byte >= 'a' && byte <= 'z')
    return byte - 'a' + 26;
  if (byte >= '0' && byte <= '9')
    return byte - '0' + 52;
  if (byte == '+')
    return 62;
  if (byte == '/')
    return 63;
  return -1;
}

}  // namespace zefora
