#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zefora {

// Where and why a document could not be read. `line` counts from 1 (one more
// than the line feeds before the fault); `column` is the number of bytes of
// that line up to and including the last byte taken when the fault was found.
struct JsonError {
  std::string description;
  std::size_t line = 1;
  std::size_t column = 0;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// "{description} at line {line} column {column}".
std::string json_error_text(const JsonError& error);

struct JsonMember;

// One JSON value as read from a document. Numbers are checked for syntax and
// range but their values are not kept. Object members stay in document order,
// repeated names included, unless only some paths were kept (see below).
class JsonValue {
 public:
  enum class Kind : std::uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

  // Defined where JsonMember is complete, which the member vector needs.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  Kind kind() const { return kind_; }

  // The text of a string (valid UTF-8, escapes resolved); nothing for every
  // other kind.
  std::optional<std::string_view> string() const;

  // The member called exactly `name`, the last one when the name repeats;
  // nullptr when this is no object or has no such member.
  const JsonValue* member(std::string_view name) const;

  // The elements of an array; empty for every other kind.
  std::span<const JsonValue> elements() const;

 private:
  friend class JsonReader;

  // One alternative per kind that holds anything, so that a value stays small
  // in large documents.
  Kind kind_ = Kind::kNull;
  std::variant<std::monostate, std::string, std::vector<JsonValue>, std::vector<JsonMember>>
      content_;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// A value that may be absent: lookups on nothing give nothing again, so a
// chain of lookups never fails. Borrows the value; the document must outlive it.
class JsonLookup {
 public:
  explicit JsonLookup(const JsonValue* value) : value_(value) {}

  JsonLookup operator[](std::string_view name) const {
    return JsonLookup(value_ == nullptr ? nullptr : value_->member(name));
  }

  // The text when the value is present and a string; nothing otherwise.
  std::optional<std::string_view> string() const {
    return value_ == nullptr ? std::nullopt : value_->string();
  }

 private:
  const JsonValue* value_;
};

// Arrays and objects may be nested this deep, the top-level value counted.
inline constexpr int kJsonNestingLimit = 127;

// Reads `bytes` (raw, no byte-order mark skipped) as one JSON document: one
// value with only space, tab, LF and CR around it. Gives the value or the first
// fault found. Linear in the input; the call depth stays bounded by the
// nesting limit whatever the input. The whole document is kept, which takes
// many times the input's size for some documents: for input from outside, keep
// only what is looked at (below). Throws std::bad_alloc when memory runs out.
std::expected<JsonValue, JsonError> read_json(std::string_view bytes);

// A chain of member names from the top-level value down, such as
// platforms / windows-x86_64 / url.
using JsonPath = std::span<const std::string_view>;

// One read keeps at most this many paths.
inline constexpr std::size_t kJsonKeptPathLimit = 64;

// Reads `bytes` by every rule of read_json, with the same faults at the same
// positions, but keeps only what lies on one of the `kept` paths: the
// top-level value, each object on the way down with only the members that the
// paths name (a repeated name keeps only its last occurrence), and the value
// at each path's end, with its kind and, for a string, its text. Arrays keep
// no elements. Every other value is checked and dropped, so besides the input
// the read holds at most the input's size and a few values per path. Lookups along
// the kept paths give what they give on read_json's document. With more than
// kJsonKeptPathLimit paths everything is kept. Throws std::bad_alloc when
// memory runs out. The whole-document read above is this read's oracle: the
// tests and the manifest's fuzz harness hold its outcomes and lookups to it.
std::expected<JsonValue, JsonError> read_json(std::string_view bytes,
                                              std::span<const JsonPath> kept);

}  // namespace zefora
