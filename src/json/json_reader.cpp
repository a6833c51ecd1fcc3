#include "json/json_reader.hpp"

#include <algorithm>

#include "common/text_template.hpp"
#include "common/utf8.hpp"

namespace zefora {

std::string json_error_text(const JsonError& error) {
  return fill_template("{} at line {} column {}",
                       {error.description, decimal(std::uint64_t{error.line}),
                        decimal(std::uint64_t{error.column})});
}

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

std::optional<std::string_view> JsonValue::string() const {
  if (kind_ != Kind::kString)
    return std::nullopt;
  return std::get<std::string>(content_);
}

std::span<const JsonValue> JsonValue::elements() const {
  if (kind_ != Kind::kArray)
    return {};
  return std::get<std::vector<JsonValue>>(content_);
}

const JsonValue* JsonValue::member(std::string_view name) const {
  if (kind_ != Kind::kObject)
    return nullptr;
  const auto& members = std::get<std::vector<JsonMember>>(content_);
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->name == name)
      return &it->value;
  return nullptr;
}

namespace {

constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool is_whitespace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The digits of a number as written, split at the decimal point and the
// exponent mark; `exponent` saturates far beyond any decision point.
struct NumberDigits {
  std::string_view integer;
  std::string_view fraction;
  std::int64_t exponent = 0;
};

// DBL_MAX plus half an ulp, 2^1024 - 2^970: from this integer of 309 digits
// on, a value rounds to infinity as a 64-bit double.
constexpr std::string_view kOverflowThreshold =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";

// Whether the magnitude of the number rounds to infinity as a 64-bit double.
// The decimal exponent of the first significant digit decides at once except
// next to DBL_MAX (about 1.8e308); there the leading significant digits are
// compared with the threshold's, so no more than 309 of them are looked at
// however long the number is. (A floating-point parse would bring large
// tables into the Windows executable for this one decision.)
bool is_out_of_range(const NumberDigits& digits) {
  std::string_view significant;
  std::string_view rest;
  std::int64_t decimal_exponent = 0;
  const auto first_integer = digits.integer.find_first_not_of('0');
  if (first_integer != std::string_view::npos) {
    significant = digits.integer.substr(first_integer);
    rest = digits.fraction;
    decimal_exponent = static_cast<std::int64_t>(significant.size());
  } else {
    const auto first_fraction = digits.fraction.find_first_not_of('0');
    if (first_fraction == std::string_view::npos)
      return false;  // zero, whatever its exponent
    significant = digits.fraction.substr(first_fraction);
    decimal_exponent = -static_cast<std::int64_t>(first_fraction);
  }
  decimal_exponent += digits.exponent;
  // The value lies in [10^(e-1), 10^e).
  if (decimal_exponent <= 308)
    return false;
  if (decimal_exponent >= 310)
    return true;
  for (std::size_t i = 0; i < kOverflowThreshold.size(); ++i) {
    char digit = '0';  // digits not written are zeros
    if (i < significant.size())
      digit = significant[i];
    else if (i - significant.size() < rest.size())
      digit = rest[i - significant.size()];
    if (digit != kOverflowThreshold[i])
      return digit > kOverflowThreshold[i];
  }
  return true;  // the threshold itself, or more
}

// What a read keeps of the value under the index.
struct Selection {
  bool everything = false;  // the whole tree, as read_json(bytes) gives it
  std::uint64_t paths = 0;  // bit i: the value lies on kept path i
  std::size_t depth = 0;    // member names between the top level and the value
};

}  // namespace

// Reads one document. Taking a byte moves the index past it; peeking looks
// at the byte under the index. A fault found by peeking is reported as if the
// peeked byte had been taken. Values that are not kept go through the same
// code with no place to store them, so both ways of reading find the same
// faults at the same positions.
class JsonReader {
 public:
  JsonReader(std::string_view bytes, std::span<const JsonPath> kept) : bytes_(bytes), kept_(kept) {}

  std::expected<JsonValue, JsonError> read_document(const Selection& selection) {
    JsonValue value;
    if (!read_value(&value, selection))
      return std::unexpected(std::move(error_));
    skip_whitespace();
    if (!at_end()) {
      fail(kTrailingCharacters, peeked());
      return std::unexpected(std::move(error_));
    }
    return value;
  }

 private:
  bool at_end() const { return index_ == bytes_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(bytes_[index_]); }
  unsigned char take() { return static_cast<unsigned char>(bytes_[index_++]); }
  std::size_t peeked() const { return std::min(index_ + 1, bytes_.size()); }

  // The scanning loops below count in a local index: the bytes they read
  // could alias the member, which would keep it from staying in a register.
  void skip_whitespace() {
    std::size_t i = index_;
    while (i < bytes_.size() && is_whitespace(static_cast<unsigned char>(bytes_[i])))
      ++i;
    index_ = i;
  }

  // Records the fault at byte offset `position` and gives false for the
  // caller to pass up.
  bool fail(std::string_view description, std::size_t position) {
    const std::string_view before = bytes_.substr(0, position);
    const auto last_line_feed = before.rfind('\n');
    const std::size_t line_start =
        last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
    error_.description = std::string(description);
    error_.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    error_.column = position - line_start;
    return false;
  }

  // `out` is null for a value that is only checked.
  bool read_value(JsonValue* out, const Selection& selection) {
    skip_whitespace();
    if (at_end())
      return fail(kEofValue, index_);
    switch (peek()) {
      case 'n':
        set_kind(out, JsonValue::Kind::kNull);
        return read_literal("null");
      case 't':
        set_kind(out, JsonValue::Kind::kTrue);
        return read_literal("true");
      case 'f':
        set_kind(out, JsonValue::Kind::kFalse);
        return read_literal("false");
      case '"':
        ++index_;
        return read_string(start<std::string>(out, JsonValue::Kind::kString));
      case '[':
        return read_array(start<std::vector<JsonValue>>(out, JsonValue::Kind::kArray), selection);
      case '{':
        return read_object(start<std::vector<JsonMember>>(out, JsonValue::Kind::kObject),
                           selection);
      default:
        if (peek() == '-' || is_digit(peek())) {
          set_kind(out, JsonValue::Kind::kNumber);
          return read_number();
        }
        return fail(kExpectedValue, peeked());
    }
  }

  // Gives `out` a kind without content; a value that is only checked (null)
  // has nothing to set.
  static void set_kind(JsonValue* out, JsonValue::Kind kind) {
    if (out != nullptr)
      out->kind_ = kind;
  }

  // Gives `out` its kind and an empty content of type T, and the content to
  // fill; a value that is only checked (null) stays null.
  template <typename T>
  static T* start(JsonValue* out, JsonValue::Kind kind) {
    if (out == nullptr)
      return nullptr;
    out->kind_ = kind;
    return &out->content_.emplace<T>();
  }

  bool read_literal(std::string_view word) {
    ++index_;
    for (const char expected : word.substr(1)) {
      if (at_end())
        return fail(kEofValue, index_);
      if (take() != static_cast<unsigned char>(expected))
        return fail(kExpectedIdent, index_);
    }
    return true;
  }

  std::string_view take_digits() {
    const std::size_t first = index_;
    std::size_t i = first;
    while (i < bytes_.size() && is_digit(static_cast<unsigned char>(bytes_[i])))
      ++i;
    index_ = i;
    return bytes_.substr(first, i - first);
  }

  bool read_number() {
    NumberDigits digits;
    if (peek() == '-') {
      ++index_;
      if (at_end())
        return fail(kEofValue, index_);
      if (!is_digit(take()))
        return fail(kInvalidNumber, index_);
      --index_;  // the digit is read with the others below
    }
    if (peek() == '0') {
      ++index_;
      if (!at_end() && is_digit(peek()))
        return fail(kInvalidNumber, peeked());
      digits.integer = bytes_.substr(index_ - 1, 1);
    } else {
      digits.integer = take_digits();
    }
    if (!at_end() && peek() == '.') {
      ++index_;
      if (at_end())
        return fail(kEofValue, index_);
      if (!is_digit(peek()))
        return fail(kInvalidNumber, peeked());
      digits.fraction = take_digits();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++index_;
      bool negative = false;
      if (!at_end() && (peek() == '+' || peek() == '-'))
        negative = take() == '-';
      if (at_end())
        return fail(kEofValue, index_);
      if (!is_digit(take()))
        return fail(kInvalidNumber, index_);
      --index_;
      constexpr std::int64_t kSaturation = 100'000'000'000'000'000;
      std::int64_t exponent = 0;
      for (const char c : take_digits())
        if (exponent < kSaturation)
          exponent = exponent * 10 + (c - '0');
      digits.exponent = negative ? -exponent : exponent;
    }
    if (is_out_of_range(digits))
      return fail(kNumberOutOfRange, index_);
    return true;
  }

  // The bytes from the index up to the closing quote of the string it lies
  // in, or to the end of the input: never fewer than the text they unescape
  // to, since every escape is at least as long as what it stands for.
  std::size_t raw_string_length() const {
    std::size_t i = index_;
    while (i < bytes_.size() && bytes_[i] != '"')
      i += bytes_[i] == '\\' ? std::size_t{2} : std::size_t{1};
    return std::min(i, bytes_.size()) - index_;
  }

  // Called before `adding` bytes are appended to a text that the string under
  // the index continues. A long text is given room for all that can follow at
  // once, since growing by doubling could hold three times its size for a
  // moment; a short one grows as usual.
  void make_room(std::string& out, std::size_t adding) const {
    constexpr std::size_t kLongText = 4096;
    const std::size_t needed = out.size() + adding;
    if (needed > out.capacity() && needed >= kLongText)
      out.reserve(needed + raw_string_length());
  }

  // The bytes from the index up to the first quote, backslash or control
  // byte; the index moves past them. `valid_utf8` becomes false when they are
  // not valid UTF-8.
  std::string_view take_plain_run(bool& valid_utf8) {
    const std::size_t first = index_;
    std::size_t i = first;
    unsigned char any = 0;
    while (i < bytes_.size()) {
      const auto c = static_cast<unsigned char>(bytes_[i]);
      if (c == '"' || c == '\\' || c < 0x20)
        break;
      any |= c;
      ++i;
    }
    index_ = i;
    const std::string_view run = bytes_.substr(first, i - first);
    // Only a run with a byte above 0x7F needs the full check.
    if ((any & 0x80) != 0 && !is_valid_utf8(run))
      valid_utf8 = false;
    return run;
  }

  // Called with the opening quote taken; ends with the closing quote taken.
  // `out` (null for a string that is only checked) receives the text.
  bool read_string(std::string* out) {
    // Escapes only ever add whole, well-formed sequences, so the text is valid
    // UTF-8 exactly when every raw run between them is.
    bool valid_utf8 = true;
    for (;;) {
      const std::string_view run = take_plain_run(valid_utf8);
      if (out != nullptr) {
        make_room(*out, run.size());
        out->append(run);
      }
      if (at_end())
        return fail(kEofString, index_);
      const unsigned char c = take();
      if (c == '"')
        return valid_utf8 || fail(kInvalidCodePoint, index_);
      if (c != '\\')
        return fail(kControlCharacter, index_);
      if (!read_escape(out))
        return false;
    }
  }

  bool read_escape(std::string* out) {
    if (at_end())
      return fail(kEofString, index_);
    char unescaped = 0;
    switch (take()) {
      case '"':
        unescaped = '"';
        break;
      case '\\':
        unescaped = '\\';
        break;
      case '/':
        unescaped = '/';
        break;
      case 'b':
        unescaped = '\b';
        break;
      case 'f':
        unescaped = '\f';
        break;
      case 'n':
        unescaped = '\n';
        break;
      case 'r':
        unescaped = '\r';
        break;
      case 't':
        unescaped = '\t';
        break;
      case 'u':
        return read_unicode_escape(out);
      default:
        return fail(kInvalidEscape, index_);
    }
    if (out != nullptr) {
      make_room(*out, 1);
      out->push_back(unescaped);
    }
    return true;
  }

  // The four hexadecimal digits after "\u"; all four are taken before any is
  // judged.
  bool read_hex_quad(std::uint32_t& value) {
    if (bytes_.size() - index_ < 4) {
      index_ = bytes_.size();
      return fail(kEofString, index_);
    }
    value = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_value(take());
      valid = valid && digit >= 0;
      value = (value << 4) | static_cast<std::uint32_t>(digit & 0xF);
    }
    return valid || fail(kInvalidEscape, index_);
  }

  bool take_expected(unsigned char expected) {
    if (at_end())
      return fail(kEofString, index_);
    return take() == expected || fail(kUnexpectedEndOfHexEscape, index_);
  }

  bool read_unicode_escape(std::string* out) {
    std::uint32_t unit = 0;
    if (!read_hex_quad(unit))
      return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF)
      return fail(kLoneSurrogate, index_);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t trailing = 0;
      if (!take_expected('\\') || !take_expected('u') || !read_hex_quad(trailing))
        return false;
      if (trailing < 0xDC00 || trailing > 0xDFFF)
        return fail(kLoneSurrogate, index_);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00);
    }
    if (out != nullptr) {
      make_room(*out, 4);
      append_utf8(*out, unit);
    }
    return true;
  }

  // The depth check comes before the bracket is taken, so the fault is
  // reported at the bracket that went too deep.
  bool enter_nesting() {
    if (--depth_left_ == 0)
      return fail(kRecursionLimit, peeked());
    ++index_;
    return true;
  }

  // `elements` is null for an array that is only checked. No path leads into
  // an array, so only a document kept whole keeps elements.
  bool read_array(std::vector<JsonValue>* elements, const Selection& selection) {
    if (!enter_nesting())
      return false;
    const Selection element_selection{selection.everything, 0, selection.depth + 1};
    const bool keep_elements = elements != nullptr && is_kept(element_selection);
    skip_whitespace();
    if (at_end())
      return fail(kEofList, index_);
    if (peek() != ']') {
      for (;;) {
        if (!read_value(keep_elements ? &elements->emplace_back() : nullptr, element_selection))
          return false;
        skip_whitespace();
        if (at_end())
          return fail(kEofList, index_);
        if (peek() == ']')
          break;
        if (peek() != ',')
          return fail(kExpectedListEnd, peeked());
        ++index_;
        skip_whitespace();
        if (!at_end() && peek() == ']')
          return fail(kTrailingComma, peeked());
      }
    }
    ++index_;
    ++depth_left_;
    return true;
  }

  bool read_colon() {
    skip_whitespace();
    if (at_end())
      return fail(kEofObject, index_);
    if (peek() != ':')
      return fail(kExpectedColon, peeked());
    ++index_;
    return true;
  }

  // `members` is null for an object that is only checked.
  bool read_object(std::vector<JsonMember>* members, const Selection& selection) {
    if (!enter_nesting())
      return false;
    skip_whitespace();
    if (at_end())
      return fail(kEofObject, index_);
    if (peek() != '}') {
      for (;;) {
        if (at_end())
          return fail(kEofValue, index_);
        if (peek() != '"')
          return fail(peek() == '}' ? kTrailingComma : kKeyMustBeString, peeked());
        ++index_;
        if (!read_member(members, selection))
          return false;
        skip_whitespace();
        if (at_end())
          return fail(kEofObject, index_);
        if (peek() == '}')
          break;
        if (peek() != ',')
          return fail(kExpectedObjectEnd, peeked());
        ++index_;
        skip_whitespace();
      }
    }
    ++index_;
    ++depth_left_;
    return true;
  }

  // One member, its name's opening quote taken.
  bool read_member(std::vector<JsonMember>* members, const Selection& selection) {
    if (members == nullptr)
      return read_string(nullptr) && read_colon() && read_value(nullptr, selection);
    if (!selection.everything)
      return read_selected_member(*members, selection);
    JsonMember& member = members->emplace_back();
    return read_string(&member.name) && read_colon() && read_value(&member.value, selection);
  }

  // Keeping only the values on some paths. A document read whole is what
  // these reads are checked against: every lookup along a kept path, and every
  // fault, must come out as on read_json(bytes)'s document.

  // What is kept of the member called `name` of an object kept as `parent`.
  Selection member_selection(const Selection& parent, std::string_view name) const {
    Selection child{parent.everything, 0, parent.depth + 1};
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const JsonPath path = kept_[i];
      if ((parent.paths >> i & 1u) != 0 && path.size() > parent.depth && path[parent.depth] == name)
        child.paths |= std::uint64_t{1} << i;
    }
    return child;
  }

  static bool is_kept(const Selection& selection) {
    return selection.everything || selection.paths != 0;
  }

  // Reads a member name whose opening quote is taken. `scratch` receives the
  // text when it has escapes; a plain name is given as a view of the input.
  bool read_name(std::string& scratch, std::string_view& name) {
    const std::size_t first = index_;
    bool valid_utf8 = true;
    const std::string_view run = take_plain_run(valid_utf8);
    if (!at_end() && peek() == '"' && valid_utf8) {
      ++index_;
      name = run;
      return true;
    }
    index_ = first;
    if (!read_string(&scratch))
      return false;
    name = scratch;
    return true;
  }

  // One member of an object that keeps only some of its members: the value is
  // kept when a path goes through its name, and then replaces an earlier
  // member of the same name.
  bool read_selected_member(std::vector<JsonMember>& members, const Selection& selection) {
    std::string scratch;
    std::string_view name;
    if (!read_name(scratch, name))
      return false;
    const Selection member = member_selection(selection, name);
    JsonMember* slot = nullptr;
    if (is_kept(member)) {
      const auto same = std::find_if(members.begin(), members.end(),
                                     [&](const JsonMember& m) { return m.name == name; });
      slot =
          same != members.end() ? &*same : &members.emplace_back(JsonMember{std::string(name), {}});
    }
    if (!read_colon())
      return false;
    if (slot == nullptr)
      return read_value(nullptr, member);
    // The earlier value of a repeated name is released before the new one is
    // read, so that the two are never held at once.
    slot->value = JsonValue();
    return read_value(&slot->value, member);
  }

  std::string_view bytes_;
  std::span<const JsonPath> kept_;
  std::size_t index_ = 0;
  int depth_left_ = kJsonNestingLimit + 1;
  JsonError error_;
};

std::expected<JsonValue, JsonError> read_json(std::string_view bytes) {
  return JsonReader(bytes, {}).read_document(Selection{true, 0, 0});
}

std::expected<JsonValue, JsonError> read_json(std::string_view bytes,
                                              std::span<const JsonPath> kept) {
  if (kept.size() > kJsonKeptPathLimit)
    return read_json(bytes);
  const std::uint64_t all_paths =
      kept.size() == kJsonKeptPathLimit ? ~std::uint64_t{0} : (std::uint64_t{1} << kept.size()) - 1;
  return JsonReader(bytes, kept).read_document(Selection{false, all_paths, 0});
}

}  // namespace zefora
