// The server's replies as curl passes their lines: whole replies, the cap on
// their length, control characters and refusals.

#include "transfer/ftpreply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using transfer::ReplyReader;

// The last reply after `lines`, each given to the reader with CR LF.
std::string ReplyAfter(const std::vector<std::string>& lines) {
  // Each call has a reader of its own, so no reply carries over from an earlier call.
  ReplyReader reader;
  for (const std::string& line : lines) reader.AddLine(line + "\r\n");
  return reader.LastReply();
}

// LastReply changes only when a reply is complete. Three digits followed by a blank or by nothing
// make a whole reply; three digits and a hyphen open one that runs until the same code comes with
// a blank. So "331 inner line" does not end what "220-Welcome" began, and "230x" or "2x0 no"
// leaves "200 ok" in place.
TEST(ReplyReaderTest, KeepsWholeReplies) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string reply;
  } cases[] = {
      {"nothing", {}, ""},
      {"one line", {"220 Welcome"}, "220 Welcome"},
      {"the code alone", {"230"}, "230"},
      {"the latest of two", {"331 Password required", "230 Logged in"}, "230 Logged in"},
      {"several lines", {"230-Hello", "230-More", "230 Done"}, "230-Hello\n230-More\n230 Done"},
      {"lines without a code",
       {"220-Welcome", "  to the shop", "220 Ready"},
       "220-Welcome\n  to the shop\n220 Ready"},
      // Only the first line's code ends the reply.
      {"another code inside",
       {"220-Welcome", "331 inner line", "220 Ready"},
       "220-Welcome\n331 inner line\n220 Ready"},
      {"not ended yet", {"200 ok", "220-Welcome", "220-still"}, "200 ok"},
      {"not a reply", {"200 ok", "hello", "2x0 no"}, "200 ok"},
      {"no blank after the code", {"200 ok", "230x"}, "200 ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplyAfter(c.lines), c.reply) << c.name;
}

TEST(ReplyReaderTest, ControlCharactersBecomeBlanksAndLineEndsGo) {
  ReplyReader reader;
  // The length is passed because the text holds a NUL, at which a plain literal would end after
  // "550 bad". The 24 bytes take in both closing CRs and the LF.
  reader.AddLine(std::string("550 bad\0name\rhere\x7F!\t.\r\r\n", 24));
  EXPECT_EQ(reader.LastReply(), "550 bad name here ! .");
  // Code page 950 bytes stay as they are.
  reader.AddLine("550 \xA5\x5C\xAF\xE0.jpg\n");
  // A5, AF and E0 are negative where char is signed, so a check for values below the blank must
  // not catch them.
  EXPECT_EQ(reader.LastReply(), "550 \xA5\x5C\xAF\xE0.jpg");
}

TEST(ReplyReaderTest, OneHugeLineIsCut) {
  const std::string line = "500 " + std::string(10000, 'x');
  EXPECT_EQ(ReplyAfter({line}), line.substr(0, ReplyReader::kMaxBytes));
  // The first line alone fills the cap, so "500 end" adds no text. It must still end the reply, or
  // LastReply would be empty.
  EXPECT_EQ(ReplyAfter({"500-" + std::string(10000, 'y'), "500 end"}),
            ("500-" + std::string(10000, 'y')).substr(0, ReplyReader::kMaxBytes));
}

TEST(ReplyReaderTest, ManyLinesAreCutAndTheReplyStillEnds) {
  std::vector<std::string> lines = {"211-Features"};
  std::string joined = lines.front();
  for (int n = 0; n < 500; ++n) {
    // The leading blank keeps these lines from being taken for the end of the 211 reply.
    lines.push_back(" feature " + std::to_string(n) + std::string(30, '.'));
    joined += '\n' + lines.back();
  }
  lines.push_back("211 End");
  // The expected text leaves out "211 End", so it is right only if the cut falls before that line.
  // joined has 12 + 500 * 40 + 1390 digits = 21402 bytes.
  ASSERT_GT(joined.size(), ReplyReader::kMaxBytes);
  EXPECT_EQ(ReplyAfter(lines), joined.substr(0, ReplyReader::kMaxBytes));
  // The next reply is read as such.
  lines.push_back("226 Transfer complete");
  EXPECT_EQ(ReplyAfter(lines), "226 Transfer complete");
}

TEST(ReplyReaderTest, ClearForgetsTheReplyAndAHalfReceivedOne) {
  ReplyReader reader;
  reader.AddLine("530 Login incorrect.\r\n");
  reader.AddLine("220-Welcome\r\n");
  reader.Clear();
  EXPECT_EQ(reader.LastReply(), "");
  // Had Clear left the 220 reply open, this line would count as text inside it and LastReply would
  // stay empty.
  reader.AddLine("230 Logged in\r\n");
  EXPECT_EQ(reader.LastReply(), "230 Logged in");
}

TEST(ReplyReaderTest, KeepsEveryReplyInOrderUntilCleared) {
  ReplyReader reader;
  // The third line ends in CR LF twice, and both pairs must go. Five lines give four replies, as
  // the two 550 lines belong together.
  for (const char* line : {"200 Type set", "213 1024", "550-No such\r\n", "550 file", "213 7"})
    reader.AddLine(std::string(line) + "\r\n");
  EXPECT_EQ(reader.Replies(), (std::vector<std::string>{"200 Type set", "213 1024",
                                                        "550-No such\n550 file", "213 7"}));
  reader.Clear();
  EXPECT_TRUE(reader.Replies().empty());
}

TEST(ReplyReaderTest, RefusalIsA4xxOr5xxReply) {
  const struct {
    std::string reply;
    bool refusal;
  } cases[] = {
      {"421 Timeout.", true},
      {"450 Busy", true},
      {"530 Login incorrect.", true},
      {"550 Denied", true},
      {"220 Welcome", false},
      {"331 Password required", false},
      {"226 Done", false},
      {"", false},
      {"5", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplyReader::IsRefusal(c.reply), c.refusal) << c.reply;
    ReplyReader reader;
    // An empty line or a lone "5" makes no reply at all, so Refusal has nothing to return for
    // them.
    reader.AddLine(c.reply + "\r\n");
    EXPECT_EQ(reader.Refusal(), c.refusal ? c.reply : "") << c.reply;
  }
}

}  // namespace
