#include "http/https_transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zefora {
namespace {

// A request whose reads serve `served` (or fail) and note the block they got.
class RecordingRequest : public HttpsRequest {
 public:
  RecordingRequest(std::vector<std::uint8_t> served, bool fails)
      : served_(std::move(served)), fails_(fails) {}

  std::expected<void, WindowsCode> send() override { return {}; }
  std::expected<void, WindowsCode> receive_response() override { return {}; }
  std::optional<std::uint64_t> query_number(HeaderNumber) override { return std::nullopt; }

  std::expected<std::size_t, WindowsCode> read(std::span<std::uint8_t> block) override {
    block_ = block;
    if (fails_)
      return std::unexpected(12030u);
    const std::size_t count = std::min(block.size(), served_.size());
    std::copy_n(served_.begin(), count, block.begin());
    return count;
  }

  std::span<std::uint8_t> block() const { return block_; }

 private:
  std::vector<std::uint8_t> served_;
  bool fails_;
  std::span<std::uint8_t> block_;
};

// The default read_into: straight into the body while a whole block fits in
// its reserved room, else through a block of its own, so that the read that
// ends a body reserved to its exact size does not grow it.
TEST(HttpsRequestReadInto, ReadsStraightIntoTheReservedRoom) {
  struct Case {
    std::string name;
    std::size_t reserved;
    std::size_t held;    // bytes in the body before the read
    std::size_t served;  // bytes the read brings
    bool fails;
    bool into_body;  // the read's block lies in the body's room
  };
  const Case cases[] = {
      {"room for a whole block", 200000, 1000, 65536, false, true},
      {"room for a whole block, less comes", 200000, 1000, 300, false, true},
      {"room for less than a block", 66000, 1000, 300, false, false},
      {"no room, the body is complete", 1000, 1000, 0, false, false},
      {"no room, more comes", 1000, 1000, 500, false, false},
      {"failing read into the room", 200000, 1000, 0, true, true},
      {"failing read through a block", 1000, 1000, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> served(c.served);
    for (std::size_t i = 0; i < served.size(); ++i)
      served[i] = static_cast<std::uint8_t>(i % 251 + 1);
    RecordingRequest request(served, c.fails);
    std::vector<std::uint8_t> body;
    body.reserve(c.reserved);
    body.assign(c.held, 0xEE);
    const std::uint8_t* room = body.data() + c.held;

    const auto count = request.read_into(body, 65536);
    EXPECT_EQ(request.block().size(), 65536u);
    EXPECT_EQ(request.block().data() == room, c.into_body);
    if (c.fails) {
      ASSERT_FALSE(count.has_value());
      EXPECT_EQ(count.error(), 12030u);
    } else {
      ASSERT_TRUE(count.has_value());
      EXPECT_EQ(*count, c.served);
    }
    std::vector<std::uint8_t> expected(c.held, 0xEE);
    expected.insert(expected.end(), served.begin(), served.end());
    EXPECT_TRUE(body == expected) << "body of " << body.size() << " bytes";
    if (c.held + c.served <= c.reserved) {
      // An assertion is an if/else of its own: the braces keep its else apart.
      EXPECT_EQ(body.capacity(), c.reserved);
    }
  }
}

}  // namespace
}  // namespace zefora
