/*
 * Checks that StreamAttributes and LectureOptions read their members from JSON text. A member that
 * is missing or has another type falls back to an empty string, zero or a null lecture pointer.
 * Text that does not parse throws std::invalid_argument carrying the parser's error code.
 * LectureOptions keeps only the string entries of selectedParticipants, and ContainsParticipant
 * matches whole names, case included.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "media_elements/LectureOptions.h"
#include "media_elements/StreamAttributes.h"

using orvane_sdk::LectureOptions;
using orvane_sdk::StreamAttributes;

namespace {

TEST(StreamAttributes, ReadsMembersAndDefaultsWhatIsMissingOrMistyped) {
  // Only the two id members are given, so role, qoe and the lecture options must come out as their
  // neutral values.
  StreamAttributes minimal(R"({"participantId":"p1","username":"u1"})");
  EXPECT_EQ(minimal.participant_id_, "p1");
  EXPECT_EQ(minimal.username_, "u1");
  EXPECT_EQ(minimal.role_, "");
  EXPECT_EQ(minimal.qoe_, 0);
  EXPECT_EQ(minimal.lectureOptions_, nullptr);

  // In the JSON the nested member is named lecturerOptions, and its layoutId and
  // selectedParticipants sit one level deeper, under options.
  StreamAttributes full(
      R"({"qoe":87,"role":"presenter","participantId":"p2","username":"Ann",)"
      R"("lecturerOptions":{"lecturer":"p2","storyboard":"s1",)"
      R"("options":{"layoutId":3,"selectedParticipants":["p2","p3"]}}})");
  EXPECT_EQ(full.qoe_, 87);
  EXPECT_EQ(full.role_, "presenter");
  ASSERT_NE(full.lectureOptions_, nullptr);
  EXPECT_EQ(full.lectureOptions_->lecturer_, "p2");
  EXPECT_EQ(full.lectureOptions_->storyboard_, "s1");
  EXPECT_EQ(full.lectureOptions_->layout_id_, 3);
  EXPECT_EQ(full.lectureOptions_->participants_, (std::vector<std::string>{"p2", "p3"}));

  // Each text breaks the members' types or is no object at all. A float qoe of 3.5 or a string "3"
  // must give 0, not a rounded or converted number. The array and number documents must not throw.
  for (const char* json : {R"({"qoe":3.5,"role":7,"participantId":null,"username":["x"]})",
                           R"({"qoe":"3"})", "[]", "42"}) {
    StreamAttributes mistyped(json);
    EXPECT_EQ(mistyped.qoe_, 0) << json;
    EXPECT_EQ(mistyped.role_, "") << json;
    EXPECT_EQ(mistyped.participant_id_, "") << json;
    EXPECT_EQ(mistyped.username_, "") << json;
    EXPECT_EQ(mistyped.lectureOptions_, nullptr) << json;
  }
}

TEST(LectureOptions, ReadsTheSelectedParticipants) {
  struct Case {
    const char* json;
    int layout_id;
    std::vector<std::string> participants;
  } cases[] = {
      {R"({"options":{"layoutId":2,"selectedParticipants":["p1","\"p2\""]}})", 2, {"p1", "p2"}},
      {R"({"options":{"selectedParticipants":"p1"}})", 0, {}},
      {R"({"options":{"layoutId":"2","selectedParticipants":["p1",5,{"id":"p3"},"p4"]}})",
       0,
       {"p1", "p4"}},
      {R"({"lecturer":"p9"})", 0, {}},
  };
  // In the first case the second participant's JSON value contains quote characters, yet the
  // expected entry is p2 without them. In the third case a string layoutId gives 0, and entries
  // that are not strings are dropped while the order of the rest is kept.
  for (const auto& c : cases) {
    LectureOptions options(c.json);
    EXPECT_EQ(options.layout_id_, c.layout_id) << c.json;
    EXPECT_EQ(options.participants_, c.participants) << c.json;
    // None of these texts has a mode member, and mode_ stays empty for each of them.
    EXPECT_EQ(options.mode_, "");
  }

  // ContainsParticipant compares whole strings, so a different case, a prefix or the empty name
  // never matches.
  LectureOptions options(R"({"options":{"selectedParticipants":["Alice","bob"]}})");
  EXPECT_TRUE(options.ContainsParticipant("Alice"));
  EXPECT_FALSE(options.ContainsParticipant("alice"));
  EXPECT_FALSE(options.ContainsParticipant("bo"));
  EXPECT_FALSE(options.ContainsParticipant(""));
}

TEST(StreamAttributes, TextThatIsNotJsonThrowsWithTheParserCode) {
  // RapidJSON codes: 1 empty document, 3 invalid value, 4 missing object member name.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Failed to parse JSON. Error code: 1"},
      {"participantId", "Failed to parse JSON. Error code: 3"},
      {"{participantId:1}", "Failed to parse JSON. Error code: 4"},
  };
  // Each text is given to both constructors, and each must throw exactly the same message.
  for (const auto& c : cases) {
    try {
      StreamAttributes attributes(c.first);
      // FAIL returns from the test body, so a constructor that does not throw ends the test at
      // this point.
      FAIL() << "no exception for " << c.first;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.second);
    }
    try {
      LectureOptions options(c.first);
      FAIL() << "no exception for " << c.first;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.second);
    }
  }
}

}  // namespace
